#include "WineSetup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kvxbridge {

namespace {

bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && executable(folder + "/" + name)) return folder + "/" + name;
    return std::string();
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Resolves links, so that wineserver is looked for beside the real wine64.
std::string real(const std::string& path) {
    char buffer[4096];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

void makeFolders(const std::string& path) {
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make the folder " + part +
                                     " for the wine prefix: " + std::strerror(errno));
    }
}

// Runs a program to its end with the given environment, its output into `log` (or
// /dev/null); answers its wait status.
int run(const std::vector<std::string>& args, const std::vector<std::string>& environment, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = log.empty() ? std::string("/dev/null") : log;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string tail(const std::string& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
    return text;
}

// Holds an exclusive lock on a file beside the prefix while the prefix is made or its
// server started, so that two commands do it once between them.
class PrefixLock {
public:
    explicit PrefixLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot lock " + path + ": " + std::strerror(errno));
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~PrefixLock() { close(fd_); }
    PrefixLock(const PrefixLock&) = delete;
    PrefixLock& operator=(const PrefixLock&) = delete;

private:
    int fd_;
};

WineSetup find() {
    WineSetup wine;
    std::vector<std::string> candidates{"/usr/lib/wine/wine64", onPath("wine64"), onPath("wine")};
    // A wine of one's own choosing (or, in the tests, none).
    if (const char* chosen = std::getenv("KVX_WINE"); chosen != nullptr && *chosen != '\0') candidates = {chosen};
    for (const std::string& candidate : candidates)
        if (executable(candidate)) {
            wine.loader = candidate;
            break;
        }
    if (wine.loader.empty())
        throw std::runtime_error(
            "running a Windows library needs wine, and no wine64 is installed: install Debian's package wine64 "
            "(sudo apt install wine64)");
    wine.server = folderOf(real(wine.loader)) + "/wineserver";
    if (!executable(wine.server)) wine.server = onPath("wineserver");
    if (wine.server.empty())
        throw std::runtime_error("wine64 is installed without its wineserver: reinstall Debian's package wine64");
    wine.prefix = winePrefix();

    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Wine's own settings are the bridge's, and it opens no window.
        if (name == "WINEPREFIX" || name == "WINEARCH" || name == "WINEDEBUG" || name == "WINEDLLOVERRIDES" ||
            name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "TMPDIR")
            continue;
        wine.environment.push_back(entry);
    }
    wine.environment.push_back("WINEPREFIX=" + wine.prefix);
    // Wine keeps files of its server's in the temporary folder, and the server outlives the
    // command by seconds: beside the prefix they never land in a folder the caller clears
    // (a test's scratch folder, say) or leave anything behind in /tmp.
    wine.environment.push_back("TMPDIR=" + wine.prefix + ".tmp");
    wine.environment.push_back("WINEARCH=win64");
    wine.environment.push_back("WINEDEBUG=-all");
    // No Mono or Gecko installers, no menu entries written to $HOME, and no debugger: a
    // crash ends the bridge, for kvxhost to report.
    wine.environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d");
    return wine;
}

void ready(const WineSetup& wine) {
    const auto slash = wine.prefix.rfind('/');
    if (slash != std::string::npos && slash > 0) makeFolders(wine.prefix.substr(0, slash));
    const PrefixLock lock(wine.prefix + ".lock");
    makeFolders(wine.prefix + ".tmp");
    struct stat info {};
    if (stat((wine.prefix + "/system.reg").c_str(), &info) != 0) {
        std::fprintf(stderr, "kvxhost: making the wine prefix for Windows libraries in %s (once; some 20 s)\n",
                     wine.prefix.c_str());
        const std::string log = wine.prefix + ".log";
        const int status = run({wine.loader, "wineboot", "--init"}, wine.environment, log);
        run({wine.server, "-w"}, wine.environment, log);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || stat((wine.prefix + "/system.reg").c_str(), &info) != 0)
            throw std::runtime_error("wine could not make its prefix " + wine.prefix + ":\n" + tail(log));
    }
}

}  // namespace

std::string winePrefix() {
    if (const char* set = std::getenv("KVX_WINEPREFIX"); set != nullptr && *set != '\0') return real(set);
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/')
        return std::string(cache) + "/kvx/wine-prefix";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home == '/' ? home : "/tmp") + "/.cache/kvx/wine-prefix";
}

void startWineServer(const WineSetup& wine) {
    const PrefixLock lock(wine.prefix + ".lock");
    // 0 when this started the server (2 when one runs already): its system services start
    // with its first program, here one whose output goes nowhere.
    const int server = run({wine.server, "-p10"}, wine.environment, "");
    if (WIFEXITED(server) && WEXITSTATUS(server) == 0) run({wine.loader, "cmd", "/c", "exit"}, wine.environment, "");
}

const WineSetup& readyWine() {
    static std::mutex lock;
    static WineSetup wine;
    static bool done = false;
    std::lock_guard<std::mutex> held(lock);
    if (!done) {
        WineSetup found = find();
        ready(found);
        wine = std::move(found);
        done = true;
    }
    return wine;
}

}  // namespace kvxbridge
