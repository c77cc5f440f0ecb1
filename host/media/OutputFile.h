// OutputFile: a file that appears whole or not at all. It is written under a temporary
// name in the same folder and renamed into place by commit(); destroying an uncommitted
// OutputFile removes the temporary file.
//
// The temporary file is created (empty, unique, only ours) by the constructor and stays
// open until commit(). A writer may write through temporaryPath() or descriptor(), but
// must flush and close its own stream before commit(): commit() syncs the file to disk,
// gives it the permissions of a freshly created file (0666 less the umask) and renames
// it over `path`. Being in the same folder makes the rename atomic: readers of `path` see
// the old file or the whole new one, never a part.
//
// Several files that belong together (a run's outputs) are put in place by
// commitTogether: all of them, or, when one cannot be placed, none (the files already
// replaced are restored). While an OutputFile lives, its temporary file is in the process
// guard's care (ProcessGuard.h): an interrupt removes it.
#pragma once

#include <string>
#include <vector>

#include "ProcessGuard.h"

namespace kvxhost::media {

class OutputFile {
public:
    explicit OutputFile(std::string path);  // throws when the folder cannot take the file
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }
    // The temporary file's descriptor, owned by this object (dup it to hand it on);
    // -1 after commit().
    int descriptor() const { return descriptor_; }
    bool committed() const { return committed_; }
    void commit();  // throws std::runtime_error naming the file; once it succeeded, again does nothing

    // The first half of commit: the data synced to disk and the file closed, not yet in
    // place. Throws like commit(); again does nothing.
    void finish();

    // For a writer that keeps its temporary file valid at all times (a live recording):
    // should the process end before commit (a crash, a library that exits, an interrupt
    // that could not wait), the temporary file is put in place as it is, and `note` said.
    // It gets the permissions commit() would give it now.
    void keepOnExit(const std::string& note);

    // Finishes every file, then puts each in place, keeping what it replaces until all
    // are. When one cannot be placed, those placed before it are undone (the files they
    // replaced come back, new ones go) and the error is thrown: the destinations are as
    // they were. An interrupt meanwhile undoes them too.
    static void commitTogether(const std::vector<OutputFile*>& files);

private:
    void place();  // the second half of commit: renames the finished file into place

    std::string path_;
    std::string temporary_;
    int descriptor_ = -1;
    bool committed_ = false;
    bool writeFailed_ = false;  // the data may be incomplete: never commit it
    guard::Guarded guarded_;    // the temporary file, until it is renamed or removed
};

}  // namespace kvxhost::media
