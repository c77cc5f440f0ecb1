// Checks of a library as a whole and of each module's registration.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "Checks.h"
#include "ChildProcess.h"
#include "Hosts.h"
#include "InterfaceIds.h"
#include "RefPtr.h"

namespace kvxhost::validate {

namespace {

using gmpi_sdk::RefPtr;

// The same marker as in the interface checks. It is written into an out-pointer before a call, so
// a call that never wrote it can be told from one that wrote null.
void* const notCleared = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10));

// Gives the names used in messages. Any kind other than 0, 1 and 2 is shown by number only, such
// as the 3 and -1 that the unknown-module check tries.
std::string kindName(int32_t kind) {
    switch (kind) {
        case 0: return "kind 0 (processor)";
        case 1: return "kind 1 (legacy GUI)";
        case 2: return "kind 2 (GUI)";
        default: return "kind " + std::to_string(kind);
    }
}

// What createBare handed out. The out-pointer is set to a marker first, to see whether
// the factory writes it; whatever instance came out is held, and released with this.
// What an out-pointer was given, held so that it is released; nothing for null or the marker.
RefPtr<gmpi::IMpUnknown> held(void* out) {
    // The marker becomes null, so an out-pointer the call never wrote is never treated as an
    // object to release.
    return RefPtr<gmpi::IMpUnknown>::adopt(out != notCleared ? static_cast<gmpi::IMpUnknown*>(out) : nullptr);
}

struct Created {
    int32_t result = gmpi::RESULT_FAIL;
    bool written = false;  // the out-pointer was written (null or an instance)
    RefPtr<gmpi::IMpUnknown> instance;
};

Created createBare(Library& library, const std::u16string& id, int32_t kind) {
    void* out = notCleared;
    Created c;
    c.result = library.factory()->createBare(id.c_str(), kind, &out);
    // written is true whether the factory wrote null or an instance. Only the marker still in
    // place counts as unwritten.
    c.written = out != notCleared;
    c.instance = held(out);
    return c;
}

void expectRefused(Check& check, Library& library, const std::u16string& id, int32_t kind, const std::string& what) {
    const Created c = createBare(library, id, kind);
    const std::string call = "createBare(" + quoted(toUtf8(id)) + ", " + kindName(kind) + ")";
    // An instance that was created is reported once and nothing else is judged. Its reference is
    // released when c goes out of scope.
    if (c.result == gmpi::RESULT_OK && c.instance) {
        check.fail(call + " created an instance, but " + what +
                   " (expected RESULT_UNSUPPORTED and a null out-pointer)");
        return;
    }
    if (c.result != gmpi::RESULT_UNSUPPORTED)
        check.fail(call + " answered " + resultName(c.result) + ", but " + what + " (expected RESULT_UNSUPPORTED)");
    // A refusal must both write the out-pointer and leave it null. Either the marker still in
    // place or an instance alongside a failing result fails here.
    if (!c.written || c.instance) check.fail(call + " refused without clearing the out-pointer (expected null)");
}

}  // namespace

void runLibraryChecks(CheckRunner& runner, const std::string& path) {
    std::unique_ptr<Library> library;
    // Every later check uses library, which stays null if loading throws. The return just after
    // this check then ends the whole function.
    runner.runAlways("library/load", [&](Check& check) {
        // Loaded with every symbol bound at once (Library does): a symbol nothing defines
        // fails here, not in the middle of a performance at the first call that needs it.
        const auto started = std::chrono::steady_clock::now();
        try {
            library = std::make_unique<Library>(path);
        } catch (const std::bad_alloc&) {
            check.fail(path + ": ran out of memory while loading" + memoryLimitNote() +
                       " (expected a library to load within the memory a host gives it)");
            return;
        } catch (const std::exception& e) {
            const std::string text = e.what();
            const std::string undefined = "undefined symbol: ";
            // The undefined symbol's name is what follows this text up to the first space, comma,
            // parenthesis or newline. For example, "undefined symbol: foo (in x.so)" gives foo. If
            // none of those characters follows, the length wraps to a huge count and substr takes
            // the rest of the text.
            const size_t at = text.find(undefined);
            if (at != std::string::npos) {
                const std::string symbol =
                    text.substr(at + undefined.size(),
                                text.find_first_of(" ,(\n", at + undefined.size()) - at - undefined.size());
                check.fail(text +
                           " (expected every symbol the library uses defined by it or by the libraries it "
                           "links: " +
                           symbol +
                           " is defined by none of them, and binding every symbol at "
                           "load, as this validator and hosts that load so do, refuses the library)");
            } else {
                check.fail(text +
                           " (expected a shared library exporting MP_GetFactory, which answers RESULT_OK and a factory "
                           "offering IMpFactory2)");
            }
            return;
        }
        // Load time is only recorded when loading succeeded, because both failure paths return
        // first.
        check.figure("load ms",
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    });
    if (library == nullptr) return;

    runner.run("library/factory", [&](Check& check) {
        // A second handle of the loaded library, to call the entry point again.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto get = handle != nullptr ? reinterpret_cast<int32_t (*)(void**)>(dlsym(handle, "MP_GetFactory")) : nullptr;
        if (get != nullptr) {
            RefPtr<gmpi::IMpUnknown> first, second;
            const int32_t r1 = get(first.put());
            const int32_t r2 = get(second.put());
            // The factory must be one object per process: both calls answer RESULT_OK with the
            // same pointer. A null first pointer also fails, even when both pointers are equal.
            if (r1 != gmpi::RESULT_OK || r2 != gmpi::RESULT_OK || !first || first.get() != second.get())
                check.fail("MP_GetFactory called twice gave " + std::string(resultName(r1)) + " and " + resultName(r2) +
                           (first.get() != second.get() ? " with different objects" : "") +
                           " (expected RESULT_OK and the same factory each time)");
        }
        if (handle != nullptr) dlclose(handle);
        gmpi::IMpFactory2* factory = library->factory();
        for (const FaceRule& rule :
             {FaceRule{gmpi::MP_IID_UNKNOWN, "IMpUnknown"}, FaceRule{gmpi::MP_IID_FACTORY, "IMpFactory"},
              FaceRule{gmpi::MP_IID_FACTORY2, "IMpFactory2"}}) {
            void* out = notCleared;
            const int32_t r = factory->queryInterface(rule.id, &out);
            // held(out) both tests that an object came back and, as a temporary, gives back the
            // reference the query added.
            if (r != gmpi::RESULT_OK || !held(out))
                check.fail(std::string("the factory's queryInterface(") + rule.name + ") answered " + resultName(r) +
                           " (expected RESULT_OK and the factory)");
        }
        for (const gmpi::MpGuid& id :
             {nearMiss(gmpi::MP_IID_FACTORY2), gmpi::MP_IID_PLUGIN2, gmpi::MP_IID_USER_INTERFACE2B}) {
            void* out = notCleared;
            const int32_t r = factory->queryInterface(id, &out);
            // A query that wrongly answers RESULT_OK has its reference held so it is given back.
            // out is still tested raw, so a marker left in place fails too.
            const auto answered = r == gmpi::RESULT_OK ? held(out) : RefPtr<gmpi::IMpUnknown>();
            if (r != gmpi::RESULT_UNSUPPORTED || out != nullptr)
                check.fail("the factory's queryInterface(" + guidText(id) + ") answered " + resultName(r) +
                           (out != nullptr ? " and left the out-pointer set" : "") +
                           " (expected RESULT_UNSUPPORTED and null)");
        }
        // The factory lives as long as the library: its counts never move.
        const int32_t added = factory->addRef();
        const int32_t released = factory->release();
        if (added != 1 || released != 1)
            check.fail("the factory's addRef and release answered " + std::to_string(added) + " and " +
                       std::to_string(released) + " (expected 1 and 1: the factory is not reference counted)");
    });

    runner.run("library/describe-sdk", [&](Check& check) {
        constexpr int32_t canaries = 8;
        // Each capacity is followed by eight canary units. Any changed canary means the call wrote
        // past its capacity, down to capacity 0, where any write at all is out of bounds.
        for (int32_t capacity : {128, 28, 27, 5, 1, 0}) {
            std::vector<char16_t> text(static_cast<size_t>(capacity + canaries), u'\xBEEF');
            int32_t version = -12345;
            const int32_t r = library->factory()->describeSdk(&version, capacity, text.data());
            for (int32_t i = capacity; i < capacity + canaries; ++i) {
                if (text[static_cast<size_t>(i)] != u'\xBEEF') {
                    check.fail("describeSdk with a capacity of " + std::to_string(capacity) +
                               " wrote past it, at unit " + std::to_string(i) + " (expected nothing written there)");
                    break;
                }
            }
            // Only the 128-unit call is judged on its result, version and text. Smaller capacities
            // are checked only for writes past their end.
            if (capacity != 128) continue;
            if (r != gmpi::RESULT_OK)
                check.fail(std::string("describeSdk answered ") + resultName(r) + " (expected ok)");
            if (version <= 0)
                check.fail("describeSdk wrote version " + std::to_string(version) + " (expected a positive version)");
            // The terminator is searched for only within the capacity, so a text that fills all
            // 128 units with no zero counts as unterminated.
            const auto end = std::find(text.begin(), text.begin() + capacity, u'\0');
            if (end == text.begin() + capacity)
                check.fail("describeSdk left its text unterminated in 128 units (expected a terminated text)");
            else if (end == text.begin())
                check.fail("describeSdk wrote an empty build text (expected the build text)");
        }
    });

    runner.run("library/unknown-module", [&](Check& check) {
        const std::u16string unknown = u"kvxhost validate: no such module";
        // Kinds 3 and -1 lie outside the three known kinds. The empty ID is tried with each kind
        // as well.
        for (int32_t kind : {0, 1, 2, 3, -1}) {
            expectRefused(check, *library, unknown, kind, "no module has that ID");
            expectRefused(check, *library, u"", kind, "the ID is empty");
        }
        // A host with no pins, whose leakedRefs shows whether a refused creation kept a reference
        // to it.
        ProcessorHost host({});
        void* out = notCleared;
        const int32_t r = library->factory()->createWithHost(unknown.c_str(), 0, host.unknown(), &out);
        // A creation that wrongly succeeded is released at once, so only the wrong answer is
        // reported and not a leak on top of it.
        if (r == gmpi::RESULT_OK) held(out).reset();
        if (r != gmpi::RESULT_UNSUPPORTED || out != nullptr)
            check.fail("createWithHost(an unknown ID, kind 0) answered " + std::string(resultName(r)) +
                       (out != nullptr ? " and left the out-pointer set" : "") +
                       " (expected RESULT_UNSUPPORTED and null)");
        if (host.leakedRefs() != 0)
            check.fail("createWithHost for an unknown ID kept " + std::to_string(host.leakedRefs()) +
                       " reference(s) to the host (expected none)");
    });
}

// Returns the kinds that did create an instance, for the per-kind checks that follow. ran records
// whether the check body ran at all.
std::vector<int32_t> runRegistrationChecks(CheckRunner& runner, Library& library, const ModuleDescription& module) {
    std::vector<int32_t> creatable;
    bool ran = false;
    runner.run("registration", [&](Check& check) {
        ran = true;
        // Each of the three known kinds is tried. A kind missing from the description must be
        // refused; a listed kind must create an instance.
        for (int32_t kind : {0, 1, 2}) {
            const bool described = std::find(module.kinds.begin(), module.kinds.end(), kind) != module.kinds.end();
            if (!described) {
                expectRefused(check, library, module.id, kind,
                              "the description does not list " + kindName(kind) + " at " + module.field + ".kinds");
                continue;
            }
            const auto started = std::chrono::steady_clock::now();
            Created c = createBare(library, module.id, kind);
            const auto created = std::chrono::steady_clock::now();
            if (c.result != gmpi::RESULT_OK || !c.instance) {
                check.fail("createBare(" + quoted(module.idUtf8) + ", " + kindName(kind) + ") answered " +
                           resultName(c.result) + (c.result == gmpi::RESULT_OK ? " with no instance" : "") +
                           " (expected RESULT_OK and an instance: the description lists this kind at " + module.field +
                           ".kinds, for the ID at " + module.field + ".id)");
                // Reported only when creation failed and the out-pointer still holds the marker.
                if (!c.written) check.fail("createBare failed without clearing the out-pointer");
                continue;
            }
            creatable.push_back(kind);
            // The first instance of the kind: what a host waits for when a user adds the module.
            check.figure("create us, " + kindName(kind),
                         std::chrono::duration<double, std::micro>(created - started).count());
            // The held reference is handed over, so this is the instance's only release. It must
            // answer 0, because a new instance holds only the creator's reference.
            const int32_t left = c.instance.detach()->release();
            if (left != 0)
                check.fail("the new " + kindName(kind) + " instance answered " + std::to_string(left) +
                           " to its one release (expected 0: destroyed)");
        }
        // IDs are compared exactly, code unit by code unit.
        std::u16string swapped = module.id;
        bool hasLetters = false;
        for (char16_t& c : swapped) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - 32);
                hasLetters = true;
            } else if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c + 32);
                hasLetters = true;
            }
        }
        for (int32_t kind : module.kinds) {
            if (hasLetters) expectRefused(check, library, swapped, kind, "IDs differ in letter case");
            expectRefused(check, library, module.id + u"x", kind, "the ID has an extra character");
            // A one-unit ID is not shortened, since that would give the empty ID already tried in
            // library/unknown-module.
            if (module.id.size() > 1)
                expectRefused(check, library, module.id.substr(0, module.id.size() - 1), kind,
                              "the ID misses its last character");
        }
    });
    // Skipped by --skip: the kinds' own checks find out for themselves.
    return ran ? creatable : module.kinds;
}

}  // namespace kvxhost::validate
