#include "Reloader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <set>

#include "IMpPlugin.h"
#include "Instances.h"
#include "LibraryCheck.h"
#include "ModuleKind.h"
#include "RegularFile.h"

namespace kvxhost::live::reload {

namespace {

std::string stemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The file as a build left it changed while it was copied: it is not settled after all.
struct ChangedMeanwhile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Copies the file whole, never more than the size it had when opened: only a regular file
// is opened (a FIFO or a device in its place is refused unread, with what it is), and one
// that changes meanwhile throws ChangedMeanwhile. Throws std::runtime_error naming the path.
struct stat copyFile(const std::string& from, const std::string& to, const char* what) {
    RegularFile in(from, what);
    struct stat before {};
    if (::fstat(in.descriptor(), &before) != 0)
        throw std::runtime_error(from + ": cannot read the " + what + ": " + std::strerror(errno));
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error(to + ": cannot copy the " + std::string(what) + " here: " + std::strerror(errno));
    std::vector<char> buffer(1 << 16);
    int64_t left = static_cast<int64_t>(before.st_size);
    std::string failure;
    while (left > 0 && failure.empty()) {
        const ssize_t n = ::read(in.descriptor(), buffer.data(),
                                 static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size()))));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = from + ": cannot read the " + what + ": " + std::strerror(errno);
        if (n <= 0) break;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n)))
            failure = to + ": cannot copy the " + std::string(what) + " here: " + std::strerror(errno);
        left -= n;
    }
    ::close(out);
    if (!failure.empty()) throw std::runtime_error(failure);
    struct stat after {};
    if (left != 0 || ::fstat(in.descriptor(), &after) != 0 || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        throw ChangedMeanwhile(from + " changed while it was copied");
    return before;
}

// Whether the file at a path is still the one a stat of it found.
bool sameFile(const std::string& path, const struct stat& was) {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_ino == was.st_ino && now.st_dev == was.st_dev &&
           now.st_size == was.st_size && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

// What a child said of the copy, said of the library the user knows: the copy is gone by
// the time anyone reads it.
std::string ofLibrary(std::string text, const std::string& copy, const std::string& library) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{descriptionPath(copy), descriptionPath(library)},
                                   std::pair<std::string, std::string>{copy, library}})
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    return text;
}

const ModuleDescription* findModule(const std::vector<ModuleDescription>& modules, const std::string& id) {
    for (const ModuleDescription& module : modules)
        if (module.idUtf8 == id) return &module;
    return nullptr;
}

const PinDescription* findPin(const std::vector<PinDescription>& pins, int32_t index) {
    for (const PinDescription& pin : pins)
        if (pin.index == index) return &pin;
    return nullptr;
}

// Whether a GUI pin the old build had takes the same value in the new one: the same
// described pin, or an input both take undescribed (open inputs) with the same datatype.
bool guiPinKept(const ModuleDescription& was, const ModuleDescription& now, int32_t index) {
    const PinDescription* old = findPin(was.guiPins, index);
    const PinDescription* pin = findPin(now.guiPins, index);
    if (old != nullptr || pin != nullptr)
        return old != nullptr && pin != nullptr && old->output == pin->output && old->datatype == pin->datatype &&
               old->name == pin->name;
    const auto open = [index](const ModuleDescription& m) {
        return m.guiOpenInputsFrom >= 0 && index >= m.guiOpenInputsFrom &&
               (m.guiOpenInputsTo < 0 || index <= m.guiOpenInputsTo);
    };
    return open(was) && open(now) && was.guiOpenInputsDatatype == now.guiOpenInputsDatatype;
}

std::string pinText(const PinDescription& pin) {
    return "\"" + pin.name + "\" (" + (pin.output ? "out, " : "in, ") + gmpi::pinDatatypeName(pin.datatype) + ")";
}

}  // namespace

Reloader::Reloader(const engine::Patch& patch, ReloadSettings settings) : settings_(std::move(settings)) {
    if (!settings_.say) settings_.say = [](const std::string&) {};
    std::vector<std::string> libraries;
    for (const engine::Instance& instance : patch.instances)
        if (std::find(libraries.begin(), libraries.end(), instance.libraryPath) == libraries.end())
            libraries.push_back(instance.libraryPath);
    descriptions_ = patch.descriptions;
    watcher_ = std::make_unique<LibraryWatcher>(libraries, settings_.settle, settings_.say);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvxhost-reload-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(pattern + ": cannot make a folder for the rebuilt libraries: " + std::strerror(errno));
    folder_ = pattern;
    folderGuard_ = guard::Guarded::emptyFolder(folder_);
    try {
        for (const std::string& library : libraries) {
            const std::string path = copy(library);
            copyOf_[library] = path;
        }
    } catch (...) {
        for (const auto& [library, path] : copyOf_) removeCopy(path);
        ::rmdir(folder_.c_str());
        throw;
    }
}

void Reloader::attach(engine::Engine& engine, SwapLane& lane) {
    engine_ = &engine;
    lane_ = &lane;
}

// A copy of a library goes with the copy of its description beside it; both are in the
// guard's care meanwhile, so that not even a crash leaves them behind.
void Reloader::removeCopy(const std::string& copy) {
    ::unlink(copy.c_str());
    ::unlink(descriptionPath(copy).c_str());
    guards_.erase(copy);
}

std::string Reloader::copy(const std::string& library, struct stat* source) {
    const std::string path = folder_ + "/" + stemOf(library) + "." + std::to_string(++copies_) + ".kvx";
    guards_[path] = {guard::Guarded::temporaryFile(path), guard::Guarded::temporaryFile(descriptionPath(path))};
    try {
        const struct stat copied = copyFile(library, path, "library");
        if (source != nullptr) *source = copied;
        // Beside it, its description, as validate and info look for it there.
        if (::access(descriptionPath(library).c_str(), F_OK) == 0)
            copyFile(descriptionPath(library), descriptionPath(path), "module description");
    } catch (...) {
        removeCopy(path);
        throw;
    }
    return path;
}

Reloader::~Reloader() {
    for (auto& trial : trials_) {
        if (trial->verdict.valid()) trial->verdict.wait();
        removeCopy(trial->copy);
    }
    trials_.clear();
    // The engine is gone: every instance of every library is released.
    inFlight_.clear();
    for (auto& retired : retired_) {
        retired->library.reset();
        if (!retired->copy.empty()) removeCopy(retired->copy);
    }
    retired_.clear();
    for (const auto& [library, copy] : copyOf_) removeCopy(copy);
    ::rmdir(folder_.c_str());
    folderGuard_.release();
}

void Reloader::abandon() {
    // Unlinked while loaded: the loader keeps what it mapped, the folder is gone.
    for (const auto& trial : trials_) removeCopy(trial->copy);
    for (const auto& retired : retired_)
        if (!retired->copy.empty()) removeCopy(retired->copy);
    for (const auto& [library, copy] : copyOf_) removeCopy(copy);
    ::rmdir(folder_.c_str());
    folderGuard_.release();
}

void Reloader::turn(int64_t at) {
    if (engine_ == nullptr) return;
    takeBack();
    // Trials done by now, in the order they began.
    for (auto it = trials_.begin(); it != trials_.end();) {
        if ((*it)->verdict.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        complete(**it, at);
        it = trials_.erase(it);
    }
    std::vector<std::string> ready = watcher_->ready();
    // A library waiting for its last trial to end, or for room in the lane, goes first, once.
    for (const std::string& library : waiting_)
        if (std::find(ready.begin(), ready.end(), library) == ready.end()) ready.insert(ready.begin(), library);
    waiting_.clear();
    for (const std::string& library : ready) {
        const bool trying =
            std::any_of(trials_.begin(), trials_.end(), [&](const auto& trial) { return trial->library == library; });
        if (trying || inFlight_.size() + trials_.size() >= SwapLane::capacity) {
            waiting_.push_back(library);
            continue;
        }
        begin(library, watcher_->firstSeen(library));
    }
}

void Reloader::finish() {
    if (engine_ == nullptr) return;
    takeBack();
    // What the audio thread never swapped in goes while its library is still loaded; the
    // old instances it was to replace still play in the graph, so their library stays
    // (outstanding) until the engine has released them.
    for (InFlight& flight : inFlight_)
        for (auto& swap : flight.batch->swaps) {
            swap->plugin.reset();
            swap->host.reset();
        }
    inFlight_.clear();
    dropRetired();
}

void Reloader::refuse(const std::string& library, const std::string& why) {
    ++refused_;
    status_ = "reload of " + stemOf(library) + " refused: the old build plays on";
    settings_.say(library + ": the rebuilt library was not loaded, the old one plays on: " + why);
}

// The instances of the patch made from a library.
std::vector<size_t> Reloader::instancesOf(const std::string& library) const {
    const engine::Patch& patch = engine_->patch();
    std::vector<size_t> instances;
    for (size_t i = 0; i < patch.instances.size(); ++i)
        if (patch.instances[i].libraryPath == library) instances.push_back(i);
    return instances;
}

// A copy of the settled file and its description, tried in a child on a thread of its own,
// so that the window and the GUIs go on meanwhile.
void Reloader::begin(const std::string& library, std::chrono::steady_clock::time_point seen) {
    const engine::Patch& patch = engine_->patch();
    auto trial = std::make_unique<Trial>();
    trial->library = library;
    trial->seen = seen;
    // What is loaded is what was tried: a copy, taken once the file settled.
    try {
        trial->copy = copy(library, &trial->source);
    } catch (const ChangedMeanwhile&) {
        return;  // still being written: the watcher tells again once it settles
    } catch (const std::exception& e) {
        return refuse(library, e.what());
    }
    std::vector<Creation> creations;
    try {
        trial->described = readDescription(trial->copy);
        for (const size_t i : instancesOf(library)) {
            const engine::Instance& instance = patch.instances[i];
            const ModuleDescription* now = findModule(trial->described, instance.module->idUtf8);
            if (now == nullptr)
                throw std::runtime_error("its description " + descriptionPath(library) + " no longer has module \"" +
                                         instance.module->idUtf8 + "\", which " + instance.name + " is");
            if (instance.processor) creations.push_back({now->idUtf8, gmpi::MP_KIND_PROCESSOR});
            if (instance.guiKind >= 0) creations.push_back({now->idUtf8, instance.guiKind});
        }
    } catch (const std::exception& e) {
        const std::string why = ofLibrary(e.what(), trial->copy, library);
        removeCopy(trial->copy);
        return refuse(library, why);
    }
    TrialClock clock;
    clock.sampleRate = static_cast<int32_t>(patch.sampleRate);
    clock.blockSize = patch.blockSize;
    trial->verdict =
        std::async(std::launch::async, [library, copy = trial->copy, creations, clock, settings = settings_] {
            std::string why = tryInChild(settings.kvxhost, copy, creations, clock, settings.childLimit);
            if (why.empty() && settings.validate) why = quickValidate(settings.kvxhost, copy, settings.childLimit);
            return ofLibrary(why, copy, library);
        });
    trials_.push_back(std::move(trial));
}

void Reloader::complete(Trial& trial, int64_t at) {
    const std::string& library = trial.library;
    const std::string& copy = trial.copy;
    const auto seen = trial.seen;
    const auto drop = [this, &copy] { removeCopy(copy); };
    if (const std::string why = trial.verdict.get(); !why.empty()) {
        drop();
        return refuse(library, why);
    }
    // The build may have taken it back while it was tried (its own check failed and removed
    // it) or written it again: what is at the path now is what the session plays, or nothing.
    if (!sameFile(library, trial.source)) {
        drop();
        struct stat now {};
        if (::stat(library.c_str(), &now) != 0)
            return refuse(library, "it was removed while it was tried (did the build's own check refuse it?)");
        return;  // written again: tried again once it settles
    }
    const engine::Patch& patch = engine_->patch();
    const std::vector<size_t> instances = instancesOf(library);
    const std::vector<ModuleDescription>& described = trial.described;
    std::vector<const ModuleDescription*> now;
    for (const size_t i : instances) now.push_back(findModule(described, patch.instances[i].module->idUtf8));

    std::unique_ptr<Library> loaded;
    auto batch = std::make_unique<SwapBatch>();
    std::vector<std::string> kept, reset;
    const std::vector<ModuleDescription> before = descriptions_[library];
    try {
        loaded = std::make_unique<Library>(copy);
        for (size_t n = 0; n < instances.size(); ++n) {
            const engine::Instance& instance = patch.instances[instances[n]];
            if (!instance.processor) continue;
            const ModuleDescription* was = findModule(before, instance.module->idUtf8);
            std::vector<int32_t> restore;
            for (const PinDescription& old : was != nullptr ? was->processorPins : instance.module->processorPins) {
                if (old.output || old.datatype == gmpi::DATATYPE_MIDI) continue;
                const PinDescription* pin = findPin(now[n]->processorPins, old.index);
                const std::string label = instance.name + "." + old.name;
                if (pin != nullptr && !pin->output && pin->datatype == old.datatype && pin->name == old.name) {
                    restore.push_back(old.index);
                    if (old.datatype != gmpi::DATATYPE_AUDIO) kept.push_back(label);
                } else {
                    reset.push_back(label + " (now " +
                                    (pin != nullptr ? "pin " + std::to_string(old.index) + " is " + pinText(*pin)
                                                    : std::string("gone")) +
                                    ", was " + pinText(old) + ")");
                }
            }
            for (const PinDescription& pin : now[n]->processorPins)
                if (!pin.output && pin.datatype != gmpi::DATATYPE_MIDI && pin.datatype != gmpi::DATATYPE_AUDIO &&
                    (was == nullptr || findPin(was->processorPins, pin.index) == nullptr))
                    reset.push_back(instance.name + "." + pin.name + " (new in this build)");
            batch->swaps.push_back(engine_->graph().prepareSwap(engine_->graph().nodeOf(instances[n]), *loaded, *now[n],
                                                                std::move(restore)));
        }
    } catch (const std::exception& e) {
        batch.reset();  // the new instances before their library
        loaded.reset();
        const std::string why = ofLibrary(e.what(), copy, library);
        drop();
        return refuse(library, why);
    }

    // The processors change places where this record lands among what the GUIs send: the
    // old GUIs' messages so far go to the old processors, the new GUIs' (from their
    // initialize on) to the new ones.
    if (!batch->swaps.empty()) {
        const SwapBatch* carried = batch.get();
        engine_->toAudio().tryPush(SwapLane::record(), &carried, static_cast<int32_t>(sizeof carried));
    }

    // The GUIs, one by one: one that cannot be made again keeps its old instance, and the
    // old library with it.
    bool oldGuisLeft = false;
    for (size_t n = 0; n < instances.size(); ++n) {
        const engine::Instance& instance = patch.instances[instances[n]];
        if (instance.guiKind < 0) continue;
        const ModuleDescription* found = findModule(before, instance.module->idUtf8);
        const ModuleDescription& was = found != nullptr ? *found : *instance.module;
        for (const PinDescription& old : was.guiPins) {
            if (guiPinKept(was, *now[n], old.index)) {
                kept.push_back(instance.name + ".gui." + old.name);
                continue;
            }
            const PinDescription* pin = findPin(now[n]->guiPins, old.index);
            reset.push_back(
                instance.name + ".gui." + old.name + " (now " +
                (pin != nullptr ? "pin " + std::to_string(old.index) + " is " + pinText(*pin) : std::string("gone")) +
                ", was " + pinText(old) + ")");
        }
        const ModuleDescription& become = *now[n];
        const auto keep = [&was, &become](int32_t index) { return guiPinKept(was, become, index); };
        try {
            for (const std::string& problem : engine_->replaceGui(instances[n], *loaded, keep, at))
                settings_.say(ofLibrary(problem, copy, library));
        } catch (const std::exception& e) {
            oldGuisLeft = true;
            settings_.say(instance.name +
                          ".gui keeps its instance of the old build: " + ofLibrary(e.what(), copy, library));
        }
    }

    // From here on nothing fails: the new library is the engine's, the old one retires.
    auto retired = std::make_unique<Retired>();
    retired->library = engine_->replaceLibrary(library, std::move(loaded));
    const auto oldCopy = copyOf_.find(library);
    if (oldCopy != copyOf_.end()) {
        retired->copy = oldCopy->second;
    }
    copyOf_[library] = copy;
    descriptions_[library] = described;
    retired->keptByGuis = oldGuisLeft;
    std::string text = library + ": reloaded";
    if (!kept.empty()) {
        text += "; restored";
        for (const std::string& label : kept) text += " " + label + (label == kept.back() ? "" : ",");
    }
    if (!reset.empty()) {
        text += "; from their defaults, as the pins changed:";
        for (const std::string& label : reset) text += " " + label + (label == reset.back() ? "" : ",");
    }
    settings_.say(text);
    status_ = stemOf(library) + " reloaded" +
              (reset.empty() ? std::string() : ", " + std::to_string(reset.size()) + " pin(s) from their defaults");
    if (batch->swaps.empty()) {
        ++reloaded_;
        lastTime_ = std::chrono::steady_clock::now() - seen;
    } else {
        retired->outstanding = 1;
        inFlight_.push_back({std::move(batch), retired.get(), seen});
    }
    retired_.push_back(std::move(retired));
    dropRetired();
}

void Reloader::takeBack() {
    lane_->takeBack([this](SwapBatch* batch) {
        const auto flight = std::find_if(inFlight_.begin(), inFlight_.end(),
                                         [batch](const InFlight& f) { return f.batch.get() == batch; });
        if (flight == inFlight_.end()) return;
        lastTime_ = std::chrono::steady_clock::now() - flight->seen;
        ++reloaded_;
        for (auto& swap : batch->swaps) {
            const engine::Patch& patch = engine_->patch();
            const int32_t instance = engine_->graph().instanceOf(swap->node);
            for (const int32_t pin : swap->forgotten)
                settings_.say(engine::pinLabel(patch, instance, engine::Side::processor, pin) +
                              ": its last value was too long to keep (over 1 KiB); it starts from its default");
            swap->plugin.reset();  // the old instance, before its host
            if (swap->host && swap->host->leakedRefs() != 0)
                settings_.say(engine_->graph().name(swap->node) + " (old build) kept " +
                              std::to_string(swap->host->leakedRefs()) + " host reference(s) after it was destroyed");
        }
        flight->retired->outstanding -= 1;
        inFlight_.erase(flight);
    });
    dropRetired();
}

// A replaced library goes once no processor of it plays and no GUI holds it.
void Reloader::dropRetired() {
    for (auto it = retired_.begin(); it != retired_.end();) {
        Retired& retired = **it;
        if (retired.outstanding > 0 || retired.keptByGuis) {
            ++it;
            continue;
        }
        retired.library.reset();
        if (!retired.copy.empty()) removeCopy(retired.copy);
        it = retired_.erase(it);
    }
}

}  // namespace kvxhost::live::reload
