// Destinations: where a command may put the files it writes, checked before it does any
// work, so that kvxhost never harms a file. Every writer of every command (a run's
// outputs, diff's image, validate's reports) asks here first. A destination is refused,
// with its path and the reason, when the file would
//
//   - go over a file the command reads (kvxhost itself among them), or over any file in
//     a folder it reads from (skin folders); compared by identity, so a second name
//     through a link is caught too;
//   - go over something other than a regular file: a folder, a FIFO, a device, a socket,
//     or a symbolic link to one of them or to nothing. Nothing is opened to find out, so a
//     FIFO never blocks the check;
//   - go over a library (.kvx) or a module description (X.json beside X.kvx), or be a
//     new file under such a name;
//   - leave the folder the command's outputs must stay in, by its real path (a symbolic
//     link on the way to a folder elsewhere);
//   - go over an existing file that is not an earlier file of the same kind, where the
//     kind says how to recognise one (diff images, validate's reports);
//   - be the same file as another output, or need as a folder what another output writes
//     as a file (or the other way round);
//   - need a folder where a file is, or, for a command that makes no folders, one that
//     does not exist.
//
// A destination that passes may still fail to be written (a full disk, no permission);
// OutputFile says so then, and nothing is left half-written.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "RegularFile.h"

namespace kvxhost::media {

class Destinations {
public:
    struct Kind {
        std::string what = "an output";  // in messages: "cannot write an output there"
        // When set, an existing file is replaced only when this accepts it, reading it
        // from the start: an earlier file of the kind, e.g. a report of the same tool.
        std::function<bool(RegularFile&)> isEarlier;
        std::string earlierWhat;    // "kvxhost diff image": what isEarlier recognises
        bool makesFolders = false;  // the command makes missing folders on the way
        // A file the user named on its own (a live session's recording), not one of the
        // outputs that stay inside the folder confineTo() gave.
        bool ownPlace = false;
    };

    // kvxhost itself is one of the files read from the start.
    Destinations();

    // A file the command reads; nothing is written over it. One that does not exist is
    // left to its reader to report. what: "the patch", "a library".
    void reads(const std::string& path, const std::string& what);
    // A folder the command reads files from, any of them (a skin folder): no existing
    // file in it or below it is written over.
    void readsFolder(const std::string& folder, const std::string& what);
    // Every destination must lie inside this folder by its real path (the folder need not
    // exist yet). Throws like check() when a part of its way is a file.
    void confineTo(const std::string& folder);

    // Throws std::runtime_error "<path>: cannot write <kind.what> there: <reason>" when
    // the file may not go to path; else remembers it, so that a later destination that
    // clashes with it is refused.
    void check(const std::string& path, const Kind& kind);

private:
    struct ReadFile {
        std::string path, what;
        dev_t device;
        ino_t inode;
    };
    struct Folder {
        std::string path, what, real;
    };
    struct Output {
        std::string path, real;
    };

    std::vector<ReadFile> files_;
    std::vector<Folder> folders_;
    std::vector<Output> outputs_;
    std::string confinedTo_, confinedReal_;
};

}  // namespace kvxhost::media
