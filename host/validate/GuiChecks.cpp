// Checks of a module's GUI, of either generation: kind 2 (IMpUserInterface2B, attached
// with attachHost) and kind 1 (the legacy IMpUserInterface, attached by the factory's
// createWithHost through IMpLegacyInitialization). GUIs may answer the host from
// worker threads (transmitPinValue); the GUI host records those without waiting.
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <tuple>

#include "Checks.h"
#include "EventGenerator.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "InterfaceIds.h"
#include "Random.h"
#include "RefPtr.h"
#include "Tally.h"
#include "Trace.h"

namespace kvxhost::validate {

namespace {
// What the description lets a GUI of this module send and take.
GuiPinRules rulesOf(const ModuleDescription& module) {
    // rules.pins is keyed by index, so a later guiPins entry with the same index replaces an
    // earlier one. An openFrom below 0 means there is no open range of inputs, and an openTo below
    // 0 leaves the range open-ended (see GuiPinRules::accepts).
    GuiPinRules rules;
    for (const PinDescription& p : module.guiPins) rules.pins[p.index] = p;
    rules.openFrom = module.guiOpenInputsFrom;
    rules.openTo = module.guiOpenInputsTo;
    rules.openDatatype = module.guiOpenInputsDatatype;
    return rules;
}
}  // namespace

// Host objects outlive every instance: a GUI that calls its host late must find it.
GuiHost& newGuiHost(const ModuleDescription& module) {
    // The vector is allocated once and never freed, so no host is destroyed, not even at static
    // destruction. Each GuiHost sits in its own heap block, so the returned reference stays valid
    // when the vector grows.
    static auto* kept = new std::vector<std::unique_ptr<GuiHost>>();
    kept->push_back(std::make_unique<GuiHost>(rulesOf(module)));
    return *kept->back();
}

namespace {

using gmpi_sdk::RefPtr;

// One GUI instance through the face its kind is driven by, holding its one reference.
class Gui {
public:
    // face must be the interface queried for kind's IID: IMpUserInterface2B for kind 2,
    // IMpUserInterface otherwise. ui2 and ui1 cast it without any check. A null face marks a
    // failed creation.
    Gui(int32_t kind, RefPtr<gmpi::IMpUnknown> face) : kind_(kind), face_(std::move(face)) {}
    int32_t receive(int32_t pin, int32_t voice, const std::vector<uint8_t>& bytes) {
        const auto size = static_cast<int32_t>(bytes.size());
        // An empty value is passed as size 0 with a null pointer, not as the address of an empty
        // buffer.
        const void* data = bytes.empty() ? nullptr : bytes.data();
        const trace::Call traced("receivePinValue");
        return kind_ == 2 ? ui2()->receivePinValue(pin, voice, size, data)
                          : ui1()->receivePinValue(pin, voice, size, data);
    }
    int32_t updated(int32_t pin, int32_t voice) {
        const trace::Call traced("pinUpdated");
        return kind_ == 2 ? ui2()->pinUpdated(pin, voice) : ui1()->pinUpdated(pin, voice);
    }
    gmpi::IMpUnknown* face() const { return face_.get(); }
    gmpi::IMpUserInterface2B* ui2() const { return static_cast<gmpi::IMpUserInterface2B*>(face_.get()); }
    gmpi::IMpUserInterface* ui1() const { return static_cast<gmpi::IMpUserInterface*>(face_.get()); }
    int32_t kind() const { return kind_; }
    // Gives back the one reference; answers what release answered.
    int32_t release() { return face_.detach()->release(); }

private:
    int32_t kind_;
    RefPtr<gmpi::IMpUnknown> face_;
};

std::string kindText(int32_t kind) { return kind == 2 ? "GUI (kind 2)" : "legacy GUI (kind 1)"; }

std::string faceName(int32_t kind) { return kind == 2 ? "IMpUserInterface2B" : "IMpUserInterface"; }

// Attaches a GUI made without a host: kind 2 through its own attachHost, kind 1 through
// IMpLegacyInitialization, as a host that created it bare would.
void attach(Gui& gui, gmpi::IMpUnknown* created, GuiHost& host, Check& check) {
    // createGui calls this for every kind 2 GUI, whatever the factory was given, so kind 2 is
    // always attached here. An attach failure is noted, but initialize still runs.
    if (gui.kind() == 2) {
        const int32_t a = gui.ui2()->attachHost(host.unknown());
        if (a != gmpi::RESULT_OK)
            check.fail("attachHost answered " + std::string(resultName(a)) +
                       " for a host offering IGuiHost2 and IGuiHost (expected RESULT_OK)");
        gui.ui2()->initialize();
        return;
    }
    // For kind 1 the interface is asked of the object the factory returned, not of the
    // user-interface face.
    RefPtr<gmpi::IMpLegacyInitialization> init;
    if (created->queryInterface(gmpi::MP_IID_LEGACY_INITIALIZATION, init.put()) != gmpi::RESULT_OK || !init) {
        check.fail(
            "the legacy GUI made by createBare does not answer IMpLegacyInitialization, so a host cannot "
            "attach it (expected it answered)");
        return;
    }
    const int32_t a = init->attachHost(host.unknown());
    if (a != gmpi::RESULT_OK)
        check.fail("IMpLegacyInitialization::attachHost answered " + std::string(resultName(a)) +
                   " (expected RESULT_OK)");
}

// Creates and attaches; the Gui holds the one reference. Null face on failure.
Gui createGui(Library& library, const ModuleDescription& module, int32_t kind, GuiHost& host, bool withHost,
              Check& check) {
    // created and face are separate references. created is dropped when this returns, leaving
    // face, now owned by the Gui, as the one the caller releases.
    RefPtr<gmpi::IMpUnknown> created;
    const std::string call = withHost ? "createWithHost" : "createBare";
    const int32_t r = withHost
                          ? library.factory()->createWithHost(module.id.c_str(), kind, host.unknown(), created.put())
                          : library.factory()->createBare(module.id.c_str(), kind, created.put());
    // A non-OK answer and an OK answer with no instance both fail the check. Each yields a Gui
    // with a null face, which every caller tests before use.
    if (r != gmpi::RESULT_OK || !created) {
        check.fail(call + "(" + quoted(module.idUtf8) + ", kind " + std::to_string(kind) + ") answered " +
                   resultName(r) + (!created ? " with no instance" : "") + " (expected RESULT_OK and a " +
                   kindText(kind) + ")");
        return Gui(kind, {});
    }
    RefPtr<gmpi::IMpUnknown> face;
    const gmpi::MpGuid& iid = kind == 2 ? gmpi::MP_IID_USER_INTERFACE2B : gmpi::MP_IID_USER_INTERFACE;
    if (created->queryInterface(iid, face.put()) != gmpi::RESULT_OK || !face) {
        check.fail("the " + kindText(kind) + " made by " + call + " does not answer " + faceName(kind) +
                   " (expected it: a host drives it so)");
        return Gui(kind, {});
    }
    Gui gui(kind, std::move(face));
    // A kind 1 GUI made by createWithHost is left alone, since the factory has attached it. Every
    // other case goes through attach.
    if (kind == 2 || !withHost) attach(gui, created.get(), host, check);
    return gui;
}

void releaseGui(Gui& gui, GuiHost& host, Check& check) {
    // Gui::release detaches the face first, so the Gui holds nothing afterwards. The host is told
    // only after the GUI's release has returned.
    const int32_t left = gui.release();
    host.instanceReleased();
    if (left != 0)
        check.fail("the last release of the " + kindText(gui.kind()) + " answered " + std::to_string(left) +
                   " (expected 0: destroyed)");
}

std::vector<uint8_t> randomValue(Random& random, gmpi::PinDatatype datatype, int strictness) {
    // Starting with four zero bytes covers int and float. Any datatype not handled below is sent
    // as four zero bytes.
    std::vector<uint8_t> bytes(4, 0);
    if (datatype == gmpi::DATATYPE_INT) {
        // Ints mostly come from -2 to 40, and 30% are redrawn from 0 to 3. At strictness 2 or
        // more, 3% are replaced by one of four extremes, INT32_MIN and INT32_MAX among them.
        int32_t v = random.range(-2, 40);
        if (random.chance(0.3)) v = random.range(0, 3);
        if (strictness >= 2 && random.chance(0.03)) {
            static const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1000, 100000};
            v = extremes[random.range(0, 3)];
        }
        std::memcpy(bytes.data(), &v, 4);
    } else if (datatype == gmpi::DATATYPE_FLOAT) {
        // Floats are exactly 0 or 1 30% of the time and are otherwise drawn from -1.5 to 1.5. At
        // strictness 2 and up, 3% become plus or minus 1e6.
        float v = random.chance(0.3) ? static_cast<float>(random.range(0, 1)) : random.between(-1.5f, 1.5f);
        if (strictness >= 2 && random.chance(0.03)) v = random.chance(0.5) ? 1e6f : -1e6f;
        std::memcpy(bytes.data(), &v, 4);
    } else if (datatype == gmpi::DATATYPE_BOOL) {
        const bool v = random.chance(0.5);
        // Bools are one byte 80% of the time. Otherwise they are four bytes holding 0 for false or
        // 1 to 5 for true, the two sizes sizeProblem allows.
        if (random.chance(0.8)) {
            bytes.assign(1, v ? 1 : 0);
        } else {
            const int32_t wide = v ? random.range(1, 5) : 0;
            std::memcpy(bytes.data(), &wide, 4);
        }
    } else if (datatype == gmpi::DATATYPE_TEXT) {
        bytes = randomTextBytes(random, 30);
    }
    return bytes;
}

// Gives the smallest value of each datatype that sizeProblem accepts: one byte for bool, no bytes
// for text (0 is even), and four bytes otherwise.
std::vector<uint8_t> zeroValue(gmpi::PinDatatype datatype) {
    if (datatype == gmpi::DATATYPE_BOOL) return {0};
    if (datatype == gmpi::DATATYPE_TEXT) return {};
    return std::vector<uint8_t>(4, 0);
}

void takeHostFindings(GuiHost& host, Tally& tally) {
    // Each finding is keyed by its first 60 characters, with the full text passed alongside.
    for (const std::string& text : host.findings.take()) tally.note(text.substr(0, 60), text);
}

// The GUI checks of one module and kind, one method per check, sharing the random source
// in the order the checks run.
class GuiChecks {
public:
    GuiChecks(CheckRunner& runner, Library& library, const ModuleDescription& module, int32_t kind)
        : runner_(runner), library_(library), module_(module), kind_(kind), strictness_(runner.strictness()),
          random_(runner.seed() ^ (kind == 2 ? 0x47554932ull : 0x47554931ull)) {}

    void runAll() {
        // The checks run in this fixed order and share random_. Reordering or adding a check
        // changes the values every later check draws.
        const std::string side = kind_ == 2 ? "gui/" : "legacy-gui/";
        runner_.run(side + "lifecycle", [&](Check& check) { lifecycle(check); });
        runner_.run(side + "interfaces", [&](Check& check) { interfaces(check); });
        runner_.run(side + "pins", [&](Check& check) { pins(check); });
        runner_.run(side + "traffic", [&](Check& check) { traffic(check); });
        runner_.run(side + "host-without-interfaces", [&](Check& check) { hostWithoutInterfaces(check); });
        runner_.run(side + "host-references", [&](Check& check) { hostReferences(check); });
    }

private:
    // Created and released again and again, with and without the factory attaching it.
    void lifecycle(Check& check) {
        // Runs 3, 10 or 50 rounds by strictness. Kind 1 uses createWithHost when i % 3 is 0 or 1
        // and createBare every third round; kind 2 uses createWithHost in odd rounds. The first
        // failed creation ends the check.
        const int rounds = strictness_ <= 1 ? 3 : strictness_ == 2 ? 10 : 50;
        for (int i = 0; i < rounds; ++i) {
            GuiHost& host = newGuiHost(module_);
            Gui gui = createGui(library_, module_, kind_, host, kind_ == 1 ? i % 3 != 2 : i % 2 == 1, check);
            if (gui.face() == nullptr) return;
            releaseGui(gui, host, check);
        }
    }

    void interfaces(Check& check) {
        GuiHost& host = newGuiHost(module_);
        // A kind 1 GUI is made by createWithHost, so the factory attaches it. A kind 2 GUI is made
        // bare and attached through attachHost.
        Gui gui = createGui(library_, module_, kind_, host, kind_ == 1, check);
        if (gui.face() == nullptr) return;
        // For both kinds the third list passed is IMpPlugin2 and IMpPlugin.
        if (kind_ == 2)
            checkInterfaces(check, gui.face(), {{gmpi::MP_IID_USER_INTERFACE2B, "IMpUserInterface2B"}},
                            {{gmpi::MP_IID_USER_INTERFACE2, "IMpUserInterface2"}},
                            {{gmpi::MP_IID_PLUGIN2, "IMpPlugin2"}, {gmpi::MP_IID_PLUGIN, "IMpPlugin"}});
        else
            checkInterfaces(check, gui.face(), {{gmpi::MP_IID_USER_INTERFACE, "IMpUserInterface"}},
                            {{gmpi::MP_IID_LEGACY_INITIALIZATION, "IMpLegacyInitialization"}},
                            {{gmpi::MP_IID_PLUGIN2, "IMpPlugin2"}, {gmpi::MP_IID_PLUGIN, "IMpPlugin"}});
        releaseGui(gui, host, check);
    }

    // Every described pin is taken, and every index the description does not list is
    // refused. Open-range inputs need not be pin objects, so only receivePinValue must
    // take them; pinUpdated may refuse them.
    void pins(Check& check) {
        GuiHost& host = newGuiHost(module_);
        Gui gui = createGui(library_, module_, kind_, host, kind_ == 1, check);
        if (gui.face() == nullptr) return;
        // highest tracks the largest accepted index; the probes below are placed just past it.
        int32_t highest = -1;
        // index, datatype, a pin object, where the description lists it
        std::vector<std::tuple<int32_t, gmpi::PinDatatype, bool, std::string>> accepted;
        for (const PinDescription& p : module_.guiPins) {
            accepted.emplace_back(p.index, p.datatype, true, " (at " + p.field + ".index)");
            highest = std::max(highest, p.index);
        }
        const int32_t from = module_.guiOpenInputsFrom, to = module_.guiOpenInputsTo;
        if (from >= 0) {
            const int32_t last = to >= 0 ? to : from + 1000;
            // Four open indices are tried, with an open-ended range tried up to from + 1000. From
            // 10 with no end gives 10, 11, 510 and 1010. From 5 to 5 gives 5, 6, 5, 5, and 6 is
            // dropped by the test below because it lies outside the range.
            for (int32_t i : {from, from + 1, (from + last) / 2, last})
                if (i <= last)
                    accepted.emplace_back(i, module_.guiOpenInputsDatatype, false,
                                          " (at " + module_.field + ".gui.openInputsFrom)");
            highest = std::max(highest, last);
        }
        for (const auto& [index, datatype, isPin, field] : accepted) {
            // Each accepted index gets the smallest valid value of its datatype, then pinUpdated.
            // Only listed pins must also answer pinUpdated with RESULT_OK.
            const int32_t r = gui.receive(index, 0, zeroValue(datatype));
            const int32_t u = gui.updated(index, 0);
            const std::string pin = "pin " + std::to_string(index) + " (" + gmpi::pinDatatypeName(datatype) + ")";
            if (r != gmpi::RESULT_OK)
                check.fail("receivePinValue refused " + pin + ", which the description lists" + field + ", with " +
                           resultName(r) + " (expected RESULT_OK)");
            if (isPin && u != gmpi::RESULT_OK)
                check.fail("pinUpdated refused " + pin + ", which the description lists" + field + ", with " +
                           resultName(u) + " (expected RESULT_OK)");
        }
        const GuiPinRules rules = rulesOf(module_);
        // The probes are negative indices, indices just past highest, and every index below
        // highest up to 5000. Any the rules accept, such as described pins and the whole open
        // range, is skipped, so only unlisted indices must be refused.
        std::vector<int32_t> probes{-1, INT32_MIN, highest + 1, highest + 2, highest + 1000};
        // With an open-ended range INT32_MAX lies inside it and would be skipped anyway. It is
        // therefore added only when there is no open range or the range has an end.
        if (from < 0 || to >= 0) probes.push_back(INT32_MAX);
        for (int32_t i = 0; i < highest && i < 5000; ++i) probes.push_back(i);
        for (int32_t index : probes) {
            if (rules.accepts(index)) continue;
            const std::vector<uint8_t> value(4, 0);
            const int32_t r = gui.receive(index, 0, value);
            const int32_t u = gui.updated(index, 0);
            if (r == gmpi::RESULT_OK)
                check.fail("receivePinValue accepted pin " + std::to_string(index) +
                           ", which the description does not list (expected RESULT_FAIL)");
            if (u == gmpi::RESULT_OK)
                check.fail("pinUpdated accepted pin " + std::to_string(index) +
                           ", which the description does not list (expected RESULT_FAIL)");
        }
        // The GUI is released before the host's findings are taken, so calls it makes up to and
        // after release count in this check too.
        releaseGui(gui, host, check);
        Tally tally;
        takeHostFindings(host, tally);
        tally.flush(check, "while probing pins");
    }

    // Rounds of random valid deliveries, with worker threads left to run against them;
    // nothing of the GUI may call its host once release has returned.
    void traffic(Check& check) {
        // Runs 2, 4 or 12 rounds of 150, 600 or 3000 deliveries, by strictness. Each round makes a
        // fresh host and GUI, by createWithHost in even rounds and createBare in odd ones.
        const int rounds = strictness_ <= 1 ? 2 : strictness_ == 2 ? 4 : 12;
        const int deliveries = strictness_ <= 1 ? 150 : strictness_ == 2 ? 600 : 3000;
        Tally tally;
        int64_t delivered = 0;
        for (int round = 0; round < rounds; ++round) {
            runner_.at("round " + std::to_string(round + 1) + " of " + std::to_string(rounds));
            GuiHost& host = newGuiHost(module_);
            Gui gui = createGui(library_, module_, kind_, host, round % 2 == 0, check);
            // A failed creation ends the check, which already holds its failure.
            if (gui.face() == nullptr) return;
            for (int i = 0; i < deliveries; ++i) {
                Target target;
                // pickTarget fails only when there is neither a described pin nor an open range.
                // The loop then ends at once and delivered stays 0.
                if (!pickTarget(target)) break;
                setContext("delivery %d of %d to pin %d (%s), round %d", i + 1, deliveries, target.index,
                           gmpi::pinDatatypeName(target.datatype), round + 1);
                deliverRandomValue(gui, target, tally);
                ++delivered;
                // Now and then let worker threads run against the UI thread's deliveries.
                if (random_.chance(0.01)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The pause before release gives worker threads time to send against the GUI. The
            // pause after it gives any call still running after release time to reach the host
            // before its findings are taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(strictness_ >= 3 ? 100 : 15));
            setContext("releasing the GUI, round %d", round + 1);
            releaseGui(gui, host, check);
            std::this_thread::sleep_for(std::chrono::milliseconds(strictness_ >= 3 ? 100 : 10));
            takeHostFindings(host, tally);
        }
        // Refusals and host findings from every round go into one tally and are reported together.
        tally.flush(check, "over every delivery");
        if (delivered == 0)
            check.judgedNothing("the description lists no GUI pin and no open inputs: no value to deliver");
    }

    struct Target {
        int32_t index = 0;
        gmpi::PinDatatype datatype = gmpi::DATATYPE_BOOL;
        bool isPin = true;  // false for an input of the open range
    };

    // A described pin, or an input of the open range (mostly its first few); false when
    // the description has neither.
    bool pickTarget(Target& target) {
        const auto& pins = module_.guiPins;
        // With an open range and no described pins, every target is an open input; with both, 30%
        // are. Of open targets, 70% fall in from to from + 15, capped at last. For example, from 0
        // with no end picks 0 to 15, or else 0 to 1000.
        if (module_.guiOpenInputsFrom >= 0 && (pins.empty() || random_.chance(0.3))) {
            const int32_t from = module_.guiOpenInputsFrom;
            const int32_t last = module_.guiOpenInputsTo >= 0 ? module_.guiOpenInputsTo : from + 1000;
            target.isPin = false;
            target.index =
                random_.chance(0.7) ? random_.range(from, std::min(last, from + 15)) : random_.range(from, last);
            target.datatype = module_.guiOpenInputsDatatype;
            return true;
        }
        if (pins.empty()) return false;
        // The index into guiPins is drawn from 0 to size - 1, which needs a non-empty list; the
        // test above ensures that.
        const PinDescription& pick = pins[static_cast<size_t>(random_.range(0, static_cast<int32_t>(pins.size()) - 1))];
        target.isPin = true;
        target.index = pick.index;
        target.datatype = pick.datatype;
        return true;
    }

    // receivePinValue, pinUpdated or both, now and then on another voice; a legacy GUI
    // also gets a processor message now and then.
    void deliverRandomValue(Gui& gui, const Target& target, Tally& tally) {
        // At strictness 2 or more, 10% of deliveries go to a voice from 0 to 15; all others go to
        // voice 0.
        const int32_t voice = strictness_ >= 2 && random_.chance(0.1) ? random_.range(0, 15) : 0;
        // A what of 0 skips receivePinValue and a what of 1 skips pinUpdated. Values 2 to 9 do
        // both, receivePinValue first.
        const int what = random_.range(0, 9);
        if (what != 0) {
            const int32_t r = gui.receive(target.index, voice, randomValue(random_, target.datatype, strictness_));
            if (r != gmpi::RESULT_OK)
                tally.note("receive/" + std::to_string(target.index),
                           "receivePinValue refused a valid " + std::string(gmpi::pinDatatypeName(target.datatype)) +
                               " value on described pin " + std::to_string(target.index) + " with " + resultName(r) +
                               " (expected RESULT_OK)");
        }
        if (what != 1) {
            const int32_t u = gui.updated(target.index, voice);
            // A pinUpdated refusal counts only for described pins, because open-range inputs may
            // refuse it.
            if (u != gmpi::RESULT_OK && target.isPin)
                tally.note("updated/" + std::to_string(target.index), "pinUpdated refused described pin " +
                                                                          std::to_string(target.index) + " with " +
                                                                          resultName(u) + " (expected RESULT_OK)");
        }
        // The processor message gets a random id from 0 to 30000, and its answer is not judged.
        if (kind_ == 1 && random_.chance(0.05)) {
            const std::vector<uint8_t> bytes = randomTextBytes(random_, 8);
            gui.ui1()->processorMessage(random_.range(0, 30000), static_cast<int32_t>(bytes.size()),
                                        bytes.empty() ? nullptr : bytes.data());
        }
    }

    // A host offering no GUI interface: a GUI must refuse it cleanly and keep nothing of it.
    void hostWithoutInterfaces(Check& check) {
        GuiHost& host = newGuiHost(module_);
        // Both GUI host interfaces are withdrawn before any creation, so the host offers neither
        // to the GUI.
        host.offerGuiHost = false;
        host.offerGuiHost2 = false;
        RefPtr<gmpi::IMpUnknown> created;
        if (kind_ == 2) {
            const int32_t r = library_.factory()->createBare(module_.id.c_str(), kind_, created.put());
            if (r != gmpi::RESULT_OK || !created) {
                check.fail("createBare answered " + std::string(resultName(r)) + " (expected RESULT_OK and a GUI)");
                return;
            }
            RefPtr<gmpi::IMpUserInterface2B> gui;
            created->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, gui.put());
            // The factory's reference is dropped at once, leaving gui as the only one, so its
            // release below should answer 0.
            created.reset();
            if (!gui) return;  // interfaces reports it
            const int32_t a = gui->attachHost(host.unknown());
            if (a == gmpi::RESULT_OK)
                check.fail(
                    "attachHost answered RESULT_OK for a host offering neither IGuiHost2 nor IGuiHost "
                    "(expected RESULT_UNSUPPORTED)");
            const int32_t left = gui.detach()->release();
            if (left != 0) check.fail("the last release answered " + std::to_string(left) + " (expected 0)");
        } else {
            // A kind 1 GUI is attached here only through createWithHost, so refusal by the factory
            // is the expected answer. Any instance it returns anyway is released.
            const int32_t r =
                library_.factory()->createWithHost(module_.id.c_str(), kind_, host.unknown(), created.put());
            if (r == gmpi::RESULT_OK)
                check.fail(
                    "createWithHost answered RESULT_OK for a host offering no IGuiHost (expected "
                    "RESULT_FAIL: the legacy GUI cannot attach)");
            if (created) {
                const int32_t left = created.detach()->release();
                if (left != 0) check.fail("the last release answered " + std::to_string(left) + " (expected 0)");
            }
        }
        // The host is marked released on both paths, and after that it must hold no references
        // taken from it.
        host.instanceReleased();
        if (host.leakedRefs() != 0)
            check.fail("the GUI kept " + std::to_string(host.leakedRefs()) +
                       " reference(s) to the host (expected none)");
    }

    // Every host reference a GUI took is given back by its last release.
    void hostReferences(Check& check) {
        // Both creation paths are tried, each with its own host, so references taken through the
        // factory and through attach are counted apart.
        for (bool withHost : {true, false}) {
            GuiHost& host = newGuiHost(module_);
            Gui gui = createGui(library_, module_, kind_, host, withHost, check);
            if (gui.face() == nullptr) return;
            for (const PinDescription& p : module_.guiPins) {
                // Each described pin gets one random value at strictness 1 and an update, so host
                // references taken while handling values are counted too. The answers are not
                // judged here.
                gui.receive(p.index, 0, randomValue(random_, p.datatype, 1));
                gui.updated(p.index, 0);
            }
            releaseGui(gui, host, check);
            // leakedRefs is positive for references kept and negative for more releases than were
            // taken.
            const int32_t leaked = host.leakedRefs();
            const std::string how = withHost ? "createWithHost" : "createBare";
            if (leaked > 0)
                check.fail("a " + kindText(kind_) + " made by " + how + " kept " + std::to_string(leaked) +
                           " reference(s) to host interfaces after its last release (expected every reference it "
                           "took to be released by then)");
            if (leaked < 0)
                check.fail("a " + kindText(kind_) + " made by " + how + " released " + std::to_string(-leaked) +
                           " more host reference(s) than it took");
            // This host's findings are discarded, because this check judges references only.
            host.findings.take();
        }
    }

    // Held by reference, so the runner, library and module must outlive the checks.
    CheckRunner& runner_;
    Library& library_;
    const ModuleDescription& module_;
    const int32_t kind_;
    const int strictness_;
    // Shared by every check in runAll's order; the constructor seeds it per kind.
    Random random_;
};

}  // namespace

void runGuiChecks(CheckRunner& runner, Library& library, const ModuleDescription& module, int32_t kind) {
    // The checks object lives only for this call. Each check makes its own hosts through
    // newGuiHost, and those hosts outlive it.
    GuiChecks(runner, library, module, kind).runAll();
}

}  // namespace kvxhost::validate
