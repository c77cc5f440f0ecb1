/*
 * Serves a GUI's resource and file lookups from what the owner registered, and hands out file
 * objects whose reference counts are checked. findResourcePath and openFile log each call first,
 * then give up when nothing is registered, report null arguments, consult refuse, and only then
 * look up the registered resource or file. openFile creates a File that holds its own copy of the
 * registered Content. Each File counts its references and never deletes itself: opened_ keeps it
 * until HostFiles is destroyed, so calls on a released file are caught, and openFiles counts the
 * files whose count is still above zero.
 */
#include "HostFiles.h"

#include <algorithm>
#include <cstring>

#include "IString.h"
#include "InterfaceIds.h"
#include "RefPtr.h"

namespace kvxhost {

// Release only lowers the count. The object stays in opened_, so a call made after the last
// release still reaches live memory and is reported through check.
class HostFiles::File final : public gmpi::IHostFile {
public:
    File(HostFiles& owner, std::string path, Content content)
        : owner_(owner), path_(std::move(path)), content_(std::move(content)) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        // Any interface but IMpUnknown answers RESULT_UNSUPPORTED with *out cleared. A successful
        // query counts a reference through addRef, so querying a released file is reported too.
        if (!(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = static_cast<gmpi::IHostFile*>(this);
        addRef();
        return gmpi::RESULT_OK;
    }
    int32_t addRef() noexcept override {
        check("addRef");
        return ++refs_;
    }
    int32_t release() noexcept override {
        // At zero the count stays at zero and the extra release is reported, rather than the count
        // going negative.
        if (refs_ <= 0) {
            owner_.fault(path_ + ": released more often than referenced");
            return 0;
        }
        return --refs_;
    }
    int32_t read(void* buffer, int64_t count, int32_t zero) noexcept override {
        check("read");
        // Logged before any check, so a malformed or refused read still appears in calls() with
        // its count.
        owner_.record("read", path_).count = count;
        if (zero != 0) owner_.fault(path_ + ": read with a third argument of " + std::to_string(zero));
        // A count of zero with a null buffer is accepted and copies nothing.
        if (count < 0 || (count > 0 && buffer == nullptr)) {
            owner_.fault(path_ + ": read of " + std::to_string(count) + " bytes into " +
                         (buffer ? "a buffer" : "null"));
            return gmpi::RESULT_FAIL;
        }
        if (owner_.refused("read")) return gmpi::RESULT_FAIL;
        // Copies min(count, stored bytes) and answers RESULT_OK even when fewer bytes were there
        // than asked for. A read of 100 from 40 stored bytes fills 40 and leaves the rest of the
        // buffer untouched.
        const size_t delivered =
            static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(content_.bytes.size())));
        if (delivered > 0) std::memcpy(buffer, content_.bytes.data(), delivered);
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot4() noexcept override {
        owner_.fault(path_ + ": placeholder slot 4 called");
        return gmpi::RESULT_UNSUPPORTED;
    }
    int32_t getFileSize(int64_t* out) noexcept override {
        check("getFileSize");
        owner_.record("getFileSize", path_);
        if (out == nullptr) {
            owner_.fault(path_ + ": getFileSize with a null out-pointer");
            return gmpi::RESULT_FAIL;
        }
        if (owner_.refused("getFileSize")) return gmpi::RESULT_FAIL;
        *out = content_.reportedSize ? *content_.reportedSize : static_cast<int64_t>(content_.bytes.size());
        return gmpi::RESULT_OK;
    }

    int32_t refs() const { return refs_; }

private:
    void check(const char* op) {
        if (refs_ <= 0) owner_.fault(path_ + ": " + op + " after its last release");
    }

    HostFiles& owner_;
    std::string path_;
    Content content_;
    int32_t refs_ = 1;  // the reference handed to whoever opened the file
};

HostFiles::HostFiles() = default;
HostFiles::~HostFiles() = default;

int32_t HostFiles::findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) {
    // Logged first, with an empty text for a null name and the type only when one is given.
    HostFileCall& call = record("findResourcePath", name != nullptr ? name : "");
    if (type != nullptr) call.type = type;
    // An empty registry answers before the null check, so null arguments go unreported in that
    // case.
    if (offersNothing()) return gmpi::RESULT_FAIL;  // as a host with no resources answers
    if (name == nullptr || type == nullptr || text == nullptr) {
        fault("findResourcePath with a null argument");
        return gmpi::RESULT_FAIL;
    }
    if (refused("findResourcePath")) return gmpi::RESULT_FAIL;
    const auto found = resources.find({name, type});
    if (found == resources.end()) return gmpi::RESULT_FAIL;
    gmpi_sdk::RefPtr<gmpi::IString> string;
    // The path is written through the text object's IString. An object without it is reported, and
    // nothing is written.
    text->queryInterface(gmpi::MP_IID_STRING, string.put());
    if (!string) {
        fault("findResourcePath: the text object offers no IString");
        return gmpi::RESULT_FAIL;
    }
    const std::string& path = found->second.path;
    string->assign(path.data(), static_cast<int32_t>(path.size()));
    // The registered result is answered even when it is a failure code, after the path has already
    // been written.
    return found->second.result;
}

int32_t HostFiles::openFile(const char* path, gmpi::IMpUnknown** out) {
    record("openFile", path != nullptr ? path : "");
    if (out == nullptr) {
        fault("openFile with a null out-pointer");
        return gmpi::RESULT_FAIL;
    }
    *out = nullptr;
    if (offersNothing()) return gmpi::RESULT_FAIL;  // as a host with no resources answers
    if (path == nullptr) {
        fault("openFile with a null path");
        return gmpi::RESULT_FAIL;
    }
    if (refused("openFile")) return gmpi::RESULT_FAIL;
    const auto found = files.find(path);
    if (found == files.end()) return gmpi::RESULT_FAIL;
    // Each open makes a new File with its own copy of the Content. Opening the same path twice
    // gives two independent objects, each starting at one reference.
    opened_.push_back(std::make_unique<File>(*this, path, found->second));
    *out = opened_.back().get();
    return gmpi::RESULT_OK;
}

std::vector<HostFileCall> HostFiles::callsOf(const std::string& op) const {
    std::vector<HostFileCall> found;
    for (const auto& c : calls_)
        if (c.op == op) found.push_back(c);
    return found;
}

// Counts every File ever opened whose reference count is still above zero.
int32_t HostFiles::openFiles() const {
    return static_cast<int32_t>(
        std::count_if(opened_.begin(), opened_.end(), [](const std::unique_ptr<File>& f) { return f->refs() > 0; }));
}

// The returned reference is valid only until the next record, because that call may grow calls_.
HostFileCall& HostFiles::record(const char* op, std::string text) {
    calls_.push_back(HostFileCall{op, std::move(text), {}, 0});
    return calls_.back();
}

}  // namespace kvxhost
