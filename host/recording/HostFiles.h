// HostFiles: the host's resources and files as a GUI finds and reads them through
// IGuiHost2 (findResourcePath, openFile) and the IHostFile objects openFile hands out.
//
// Its owner (a test, or kvxhost validate with generated skins) registers what a name
// resolves to (per resource type, with the result code the host answers) and the files
// by full path, with their bytes and, when it should differ, the size getFileSize
// reports; so a reader can be shown a file that is shorter or longer than it says,
// empty, or of any size. Each host operation can be refused
// ("findResourcePath", "openFile", "read", "getFileSize"): it then answers RESULT_FAIL
// and writes nothing.
//
// Every call is logged with its arguments. File objects count their references and stay
// owned here, so a call on a released file is caught as a fault, and openFiles() shows a
// file a GUI forgot to release. [UI thread] only: it keeps no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostInterfaces.h"

namespace kvxhost {

struct HostFileCall {
    std::string op;     // findResourcePath, openFile, read, getFileSize
    std::string text;   // the name or path
    std::string type;   // findResourcePath's resource type
    int64_t count = 0;  // read's byte count
};

class HostFiles {
public:
    struct Content {
        std::string bytes;                    // read delivers at most these
        std::optional<int64_t> reportedSize;  // what getFileSize says; unset: bytes.size()
    };
    struct Resource {
        std::string path;
        int32_t result = gmpi::RESULT_OK;
    };

    HostFiles();
    ~HostFiles();
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;

    // findResourcePath(name, type) writes path and answers result; an unregistered name
    // writes nothing and answers RESULT_FAIL. With nothing registered at all the host
    // offers no resources: both operations answer RESULT_FAIL, as a host with no resources does.
    void addResource(const std::string& name, const std::string& type, const std::string& path,
                     int32_t result = gmpi::RESULT_OK) {
        resources[{name, type}] = Resource{path, result};
    }
    std::map<std::pair<std::string, std::string>, Resource> resources;  // by (name, type)
    std::map<std::string, Content> files;                               // openFile's, by full path
    std::function<bool(const std::string& op)> refuse;

    // The IGuiHost2 slots, for the host that offers them.
    int32_t findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text);
    int32_t openFile(const char* path, gmpi::IMpUnknown** out);

    const std::vector<HostFileCall>& calls() const { return calls_; }
    std::vector<HostFileCall> callsOf(const std::string& op) const;
    // File objects still referenced.
    int32_t openFiles() const;
    bool offersNothing() const { return resources.empty() && files.empty(); }
    const std::vector<std::string>& faults() const { return faults_; }

    // For the file objects.
    HostFileCall& record(const char* op, std::string text);
    void fault(const std::string& text) { faults_.push_back(text); }
    bool refused(const char* op) const { return refuse && refuse(op); }

private:
    class File;
    std::vector<HostFileCall> calls_;
    std::vector<std::string> faults_;
    std::vector<std::unique_ptr<File>> opened_;
};

}  // namespace kvxhost
