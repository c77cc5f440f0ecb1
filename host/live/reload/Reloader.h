// Reloader: a live session's libraries rebuilt while it plays take the place of the ones
// it loaded, without stopping it. The session loads a copy of each library from the start,
// so that a build writing into the library's own file never changes the code it runs.
// When a library file has been replaced and has settled (LibraryWatcher), it is copied
// with its description to a fresh temporary path (the loader would hand back the image it
// has for the old path) and the copy is tried in a child process (LibraryCheck) and, when
// asked, validated, on a thread of its own while the user-interface thread goes on
// turning. Then the copy is loaded and each processor of that library made again from it,
// set up as the old one was. The processors change places at a block boundary on the
// audio thread (SwapLane), each new one starting from the values its inputs had where the
// pin still means the same (index, datatype and name); the others start from their
// defaults, and the session is told which. The GUIs of that library are made again too,
// in the old ones' place on the panel, each pin that still means the same set to its last
// value. The old library is unloaded, and its copy removed, once no instance of it is left.
//
// A new file that fails any step leaves the old library playing; the session is told why.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine.h"
#include "LibraryWatcher.h"
#include "ProcessGuard.h"
#include "SwapLane.h"

namespace kvxhost::live::reload {

struct ReloadSettings {
    bool validate = false;  // validate's quick checks on each new file
    // kvxhost itself, started again for each trial (and validate).
    std::string kvxhost = "/proc/self/exe";
    std::chrono::milliseconds settle{200};
    std::chrono::milliseconds childLimit{10000};  // for the child that tries a new file
    // Each reload and each failure, in words (stderr and the window in the command).
    std::function<void(const std::string&)> say;
};

class Reloader {
public:
    // Watches every library the patch loads and copies each, before the engine loads them
    // (copies()). Throws std::runtime_error when a folder cannot be watched or a library
    // cannot be copied.
    Reloader(const engine::Patch& patch, ReloadSettings settings);
    ~Reloader();  // after the engine: unloads the libraries replaced and removes the copies
    Reloader(const Reloader&) = delete;
    Reloader& operator=(const Reloader&) = delete;

    // The copy to load for each library path (Engine's loadFrom).
    const std::map<std::string, std::string>& copies() const { return copyOf_; }
    // The engine made from copies(), and the lane its audio thread takes swaps from; before
    // the first turn().
    void attach(engine::Engine& engine, SwapLane& lane);

    // [user-interface thread] Reloads what has settled; releases what the audio thread
    // handed back. `at`: the sample the audio side has reached.
    void turn(int64_t at);
    // The audio thread has stopped: every replaced instance is released, and every new one
    // still on its way (never swapped in).
    void finish();

    // The session is abandoned (its audio thread never came back from a module): the
    // copies and their folder are removed now, as the destructor will not run.
    void abandon();

    // Libraries reloaded whose processors are all playing, and reloads refused, so far.
    int32_t reloaded() const { return reloaded_; }
    int32_t refused() const { return refused_; }
    // The last reload or refusal, in words, for a status line.
    const std::string& status() const { return status_; }
    // From the first sign of the last completed reload's file to its processors swapped.
    std::chrono::nanoseconds lastReloadTime() const { return lastTime_; }

private:
    struct Retired {
        std::unique_ptr<Library> library;
        std::string copy;         // its temporary file, or empty for the patch's own
        int32_t outstanding = 0;  // batches still holding its processors in the graph
        bool keptByGuis = false;  // a GUI could not be made again: the old one stays to the end
    };
    struct InFlight {
        std::unique_ptr<SwapBatch> batch;
        Retired* retired = nullptr;
        std::chrono::steady_clock::time_point seen;
    };
    struct Trial {
        std::string library, copy;
        std::vector<ModuleDescription> described;  // the copy's
        std::chrono::steady_clock::time_point seen;
        std::future<std::string> verdict;  // empty when the child (and validate) took it
        struct stat source {};             // the file copied, as it was then
    };
    std::vector<size_t> instancesOf(const std::string& library) const;
    void begin(const std::string& library, std::chrono::steady_clock::time_point seen);
    void complete(Trial& trial, int64_t at);
    void refuse(const std::string& library, const std::string& why);
    void takeBack();
    void dropRetired();

    // A fresh copy's path, and the file copied as it was; throws std::runtime_error.
    std::string copy(const std::string& library, struct stat* source = nullptr);
    void removeCopy(const std::string& copy);

    engine::Engine* engine_ = nullptr;
    SwapLane* lane_ = nullptr;
    ReloadSettings settings_;
    std::unique_ptr<LibraryWatcher> watcher_;
    std::string folder_;  // for the temporary copies
    int32_t copies_ = 0;
    std::map<std::string, std::vector<ModuleDescription>> descriptions_;       // as the libraries now loaded say
    std::map<std::string, std::string> copyOf_;                                // the copy now loaded, by library
    std::map<std::string, std::pair<guard::Guarded, guard::Guarded>> guards_;  // of each copy and its description
    guard::Guarded folderGuard_;
    std::vector<std::unique_ptr<Retired>> retired_;
    std::vector<std::unique_ptr<Trial>> trials_;
    std::vector<InFlight> inFlight_;
    std::vector<std::string> waiting_;  // settled, for when the lane has room
    int32_t reloaded_ = 0, refused_ = 0;
    std::string status_;
    std::chrono::nanoseconds lastTime_{0};
};

}  // namespace kvxhost::live::reload
