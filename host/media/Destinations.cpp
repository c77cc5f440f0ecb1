/*
 * Vets each output path before any writing, recording every path it accepts so later paths are
 * checked against it. reads(), readsFolder() and confineTo() must come first, since check() only
 * compares against what is recorded by then. resolveFolder turns the target's folder into a real
 * path part by part, refusing dangling links and non-folders. check() then applies confinement and
 * tests an existing target by identity against read files. It also tests the target's real path
 * against read folders, library names and earlier outputs, and may ask kind.isEarlier.
 */
#include "Destinations.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kvxhost::media {

namespace {

// "/a" gives "/", "a" gives ".", and "a/b/" gives "a/b", whose empty name check() refuses.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether `path` is `folder` or lies below it; both real and absolute.
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    // The separator test keeps "/a/bc" from counting as inside "/a/b".
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Empty on failure, with errno left from realpath for the caller's message.
std::string realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// A folder by its real path: symbolic links resolved as far as it exists, the parts still
// to be made appended as written ("..": the real parent, as the kernel would take it).
struct ResolvedFolder {
    std::string real;
    // Once false, the remaining parts are appended as written, without looking at the disk.
    bool exists = true;
};

// Throws "<path>: <reason>" (path: the file the folder is for) when a part of the way is
// something other than a folder, or cannot be looked at.
ResolvedFolder resolveFolder(const std::string& folder, const std::string& path, const std::string& what) {
    const std::string refused = path + ": cannot write " + what + " there: ";
    ResolvedFolder r;
    // A relative folder starts from the real current folder, an absolute one from "/".
    if (folder.empty() || folder[0] != '/') {
        r.real = realPathOf(".");
        if (r.real.empty()) throw std::runtime_error(refused + "cannot find the current folder: " + strerror(errno));
    } else {
        r.real = "/";
    }
    std::string given = folder[0] == '/' ? "" : ".";  // the folder as written, up to the part at hand
    // The condition lets the last part run even without a trailing slash; find's npos maps to the
    // end.
    for (size_t start = 0; start <= folder.size();) {
        const size_t slash = std::min(folder.find('/', start), folder.size());
        const std::string part = folder.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        given = given == "." ? part : given + "/" + part;
        // r.real holds no links as far as it exists, so taking its textual parent matches the
        // kernel's "..". From cwd /home/u, "out/new/../x" with out existing and new missing ends
        // at /home/u/out/x with exists false.
        if (part == "..") {
            if (r.real != "/") r.real = folderOf(r.real);
            continue;
        }
        const std::string next = joined(r.real, part);
        if (!r.exists) {
            r.real = next;
            continue;
        }
        struct stat status {};
        if (::stat(next.c_str(), &status) != 0) {
            const int error = errno;
            // stat follows links; ENOENT while lstat succeeds means the name is a link to nothing.
            if (error == ENOENT && ::lstat(next.c_str(), &status) == 0)
                throw std::runtime_error(refused + given + " is a symbolic link to nothing, not a folder");
            if (error != ENOENT)
                throw std::runtime_error(refused + "cannot look at " + given + ": " + std::strerror(error));
            r.exists = false;
            r.real = next;
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            throw std::runtime_error(refused + given + " is " + kindOfFile(status.st_mode) + ", not a folder");
        // The part itself may be a link, so the next part is joined onto its resolved path.
        r.real = realPathOf(next);
        if (r.real.empty()) throw std::runtime_error(refused + "cannot look at " + given + ": " + std::strerror(errno));
    }
    return r;
}

}  // namespace

// Uses Linux's /proc/self/exe; if it cannot be resolved, the executable is not protected.
Destinations::Destinations() {
    const std::string self = realPathOf("/proc/self/exe");
    if (!self.empty()) reads(self, "kvxhost itself");
}

// Identity by device and inode also catches hard links and other names for the same file.
void Destinations::reads(const std::string& path, const std::string& what) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return;
    files_.push_back({path, what, status.st_dev, status.st_ino});
}

void Destinations::readsFolder(const std::string& folder, const std::string& what) {
    const std::string real = realPathOf(folder);
    if (!real.empty()) folders_.push_back({folder, what, real});
}

// The folder is resolved as its own target, so it need not exist yet.
void Destinations::confineTo(const std::string& folder) {
    confinedTo_ = folder;
    confinedReal_ = resolveFolder(folder, folder, "an output").real;
}

void Destinations::check(const std::string& path, const Kind& kind) {
    const std::string refused = path + ": cannot write " + kind.what + " there: ";
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error(refused + "expected a file name, not a folder");
    const std::string folder = folderOf(path);
    const ResolvedFolder where = resolveFolder(folder, path, kind.what);
    if (!where.exists && !kind.makesFolders) throw std::runtime_error(refused + "there is no folder " + folder);
    // ownPlace outputs skip confinement; the test uses the resolved folder, so a link leading out
    // is caught.
    if (!confinedReal_.empty() && !kind.ownPlace && !within(where.real, confinedReal_))
        throw std::runtime_error(refused + "its folder is " + where.real + ", outside the output folder " +
                                 confinedTo_ + " (" + confinedReal_ + "), through a symbolic link");

    std::string real = joined(where.real, name);
    struct stat link {};
    // lstat on the name itself makes a dangling link count as existing, so the stat below can
    // refuse it.
    const bool exists = where.exists && ::lstat(path.c_str(), &link) == 0;
    if (exists) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0)
            throw std::runtime_error(refused + "a symbolic link to nothing of that name is in the way");
        if (!S_ISREG(status.st_mode))
            throw std::runtime_error(refused + kindOfFile(status.st_mode) + " of that name is in the way" +
                                     (S_ISLNK(link.st_mode) ? " (through a symbolic link)" : ""));
        for (const ReadFile& file : files_)
            if (file.device == status.st_dev && file.inode == status.st_ino)
                throw std::runtime_error(refused + "it is " + file.what + " (" + file.path +
                                         "), which this command reads");
        // Following a link to its target lets a link into a read folder, or onto a library, be
        // caught too.
        const std::string target = realPathOf(path);
        if (!target.empty()) real = target;
        for (const Folder& f : folders_)
            if (within(real, f.real))
                throw std::runtime_error(refused + "it is in " + f.what + " (" + f.path +
                                         "), whose files this command reads");
        if (endsWith(real, ".kvx")) throw std::runtime_error(refused + "it is a library (.kvx)");
        struct stat library {};
        if (endsWith(real, ".json")) {
            const std::string beside = real.substr(0, real.size() - 5) + ".kvx";
            if (::stat(beside.c_str(), &library) == 0)
                throw std::runtime_error(refused + "it is the description of the library " + beside);
        }
    } else {
        // A new file under such a name would be taken for a library, or for the description
        // of the one beside it, by whatever loads that folder next.
        if (endsWith(real, ".kvx")) throw std::runtime_error(refused + "it would be named as a library (.kvx)");
        struct stat library {};
        if (endsWith(real, ".json")) {
            const std::string beside = real.substr(0, real.size() - 5) + ".kvx";
            if (::stat(beside.c_str(), &library) == 0)
                throw std::runtime_error(refused + "it would be the description of the library " + beside);
        }
    }
    // An earlier output "/o/a" refuses "/o/a/b", and an earlier "/o/a/b" refuses "/o/a".
    for (const Output& other : outputs_) {
        if (other.real == real)
            throw std::runtime_error(refused + "it is the same file as " + other.path + ", written too");
        if (within(real, other.real))
            throw std::runtime_error(refused + other.path + " is written as a file, and this needs it as a folder");
        if (within(other.real, real))
            throw std::runtime_error(refused + other.path + " needs a folder of that name, and this is a file");
    }
    // Only an existing file is read, through isEarlier; any error while reading it refuses the
    // path.
    if (exists && kind.isEarlier) {
        bool earlier = false;
        try {
            RegularFile file(path, "file");
            earlier = kind.isEarlier(file);
        } catch (const std::exception& e) {
            throw std::runtime_error(refused + "cannot tell what the file is: " + e.what());
        }
        if (!earlier)
            throw std::runtime_error(refused + "the file exists and is not " + kind.earlierWhat +
                                     "; it is left alone (remove it, or name another file)");
    }
    // Recorded only after every test passes, so a refused path never blocks later ones.
    outputs_.push_back({path, real});
}

}  // namespace kvxhost::media
