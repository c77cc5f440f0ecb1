/*
 * Checks the calls a module makes back to its hosts and keeps each problem as a text finding.
 * HostFindings holds up to 32 texts under a mutex, counts the rest, and hands everything over
 * through take. ProcessorHost accepts calls only from the thread of the current audio call, and
 * only between enterAudioCall and leaveAudioCall. GuiHost takes calls from any thread and counts
 * those made off its UI thread. Both check each value against the description: a listed pin, a
 * size that fits its datatype through sizeProblem, data behind any nonzero size, and a finite
 * float.
 */
#include "Hosts.h"

#include <cmath>
#include <cstring>

#include "InterfaceIds.h"
#include "RealTimeGuard.h"
#include "SyscallWatch.h"

namespace kvxhost::validate {

namespace {
constexpr size_t maxFindings = 32;
}

// Once 32 texts are kept, further ones only raise dropped_, so a GUI calling from many threads
// cannot grow the list without bound.
void HostFindings::add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.size() < maxFindings)
        texts_.push_back(text);
    else
        ++dropped_;
}

std::vector<std::string> HostFindings::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A moved-from vector is valid but unspecified, so clear leaves it empty for the next add. For
    // example, 40 adds give 32 texts plus "(8 more like these)", and the count resets.
    std::vector<std::string> out = std::move(texts_);
    texts_.clear();
    if (dropped_ > 0) out.push_back("(" + std::to_string(dropped_) + " more like these)");
    dropped_ = 0;
    return out;
}

std::string sizeProblem(gmpi::PinDatatype datatype, int32_t size) {
    // Returns what the size should have been, or an empty string when it fits. A bool of 2 bytes
    // gives "1 or 4 bytes", and text of 3 bytes fails as odd. Any other datatype, audio among
    // them, is not judged here.
    if (datatype == gmpi::DATATYPE_INT || datatype == gmpi::DATATYPE_FLOAT) return size == 4 ? "" : "4 bytes";
    if (datatype == gmpi::DATATYPE_BOOL) return size == 1 || size == 4 ? "" : "1 or 4 bytes";
    if (datatype == gmpi::DATATYPE_TEXT) return size >= 0 && size % 2 == 0 ? "" : "an even number of bytes (UTF-16)";
    if (datatype == gmpi::DATATYPE_MIDI) return size > 0 ? "" : "at least 1 byte";
    return "";
}

// ---- processor host ----

ProcessorHost::ProcessorHost(const std::vector<PinDescription>& pins) : audioThread_(std::this_thread::get_id()) {
    // audioThread_ is the constructing thread until the first enterAudioCall rebinds it.
    for (const PinDescription& p : pins) pins_[p.index] = p;
}

void ProcessorHost::enterAudioCall(const char* what, int32_t count) {
    // Rebinds audioThread_ to the thread making each audio call. A non-null audioCall_ marks a
    // call under way and names it in findings. Pair every enter with leaveAudioCall.
    audioThread_ = std::this_thread::get_id();
    audioCall_ = what;
    count_ = count;
}

void ProcessorHost::leaveAudioCall() {
    audioCall_ = nullptr;
    count_ = 0;
}

const PinDescription* ProcessorHost::pin(int32_t index) const {
    const auto found = pins_.find(index);
    return found == pins_.end() ? nullptr : &found->second;
}

bool ProcessorHost::checkCaller(const char* call) {
    // The tests run in the order released, thread, inside a call. A call after release is
    // therefore reported as late even when it comes from the wrong thread. Each failed test adds
    // one finding and refuses the call.
    if (released_) {
        findings.add(std::string(call) + " was called after the instance was released (expected no host calls then)");
        return false;
    }
    if (std::this_thread::get_id() != audioThread_) {
        findings.add(std::string(call) + " was called from a thread other than the audio thread");
        return false;
    }
    if (audioCall_ == nullptr) {
        findings.add(std::string(call) +
                     " was called outside activate, runBlock and guiMessage (expected only during the audio "
                     "thread's calls)" +
                     (where.empty() ? "" : ", after " + where));
        return false;
    }
    return true;
}

int32_t ProcessorHost::onPinValue(int32_t position, int32_t index, int32_t size, const void* data) {
    const realtime::Pause pause;
    const syscalls::Pause syscallsPaused;
    if (!checkCaller("sendPinValue")) return gmpi::RESULT_FAIL;
    // pinValues_ counts every call that passes checkCaller, including calls refused below for
    // their pin or size.
    ++pinValues_;
    const PinDescription* p = pin(index);
    const std::string at = " (in " + std::string(audioCall_) + (where.empty() ? "" : ", " + where) + ")";
    // Audio pins are refused here; only sendPinStreaming accepts them.
    if (p == nullptr || !p->output || p->datatype == gmpi::DATATYPE_AUDIO) {
        findings.add("sendPinValue on pin " + std::to_string(index) +
                     ", which the description does not list as a control or MIDI output" + at);
        return gmpi::RESULT_FAIL;
    }
    // A negative position is noted, but the value is still accepted.
    if (position < 0)
        findings.add("sendPinValue on pin " + std::to_string(index) + " at position " + std::to_string(position) +
                     " (expected 0 or more)" + at);
    const std::string expected = sizeProblem(p->datatype, size);
    if (!expected.empty()) {
        findings.add("sendPinValue on " + std::string(gmpi::pinDatatypeName(p->datatype)) + " pin " +
                     std::to_string(index) + " \"" + p->name + "\" with " + std::to_string(size) + " bytes (expected " +
                     expected + ")" + at);
        return gmpi::RESULT_FAIL;
    }
    if (size > 0 && data == nullptr) {
        findings.add("sendPinValue on pin " + std::to_string(index) + " with " + std::to_string(size) +
                     " bytes and no data" + at);
        return gmpi::RESULT_FAIL;
    }
    // Reading 4 bytes relies on the checks above: sizeProblem has required size 4 for a float, and
    // the null test has required data.
    if (p->datatype == gmpi::DATATYPE_FLOAT) {
        float v = 0;
        std::memcpy(&v, data, 4);
        if (!std::isfinite(v))
            findings.add("sendPinValue sent " + std::to_string(v) + " on float pin " + std::to_string(index) + " \"" +
                         p->name + "\" while every input was finite (expected a finite value)" + at);
    }
    return gmpi::RESULT_OK;
}

int32_t ProcessorHost::onPinStreaming(int32_t position, int32_t index, bool streaming) {
    const realtime::Pause pause;
    const syscalls::Pause syscallsPaused;
    if (!checkCaller("sendPinStreaming")) return gmpi::RESULT_FAIL;
    const PinDescription* p = pin(index);
    const std::string at = " (in " + std::string(audioCall_) + (where.empty() ? "" : ", " + where) + ")";
    if (p == nullptr || !p->output || p->datatype != gmpi::DATATYPE_AUDIO) {
        findings.add("sendPinStreaming on pin " + std::to_string(index) +
                     ", which the description does not list as an audio output" + at);
        return gmpi::RESULT_FAIL;
    }
    if (position < 0)
        findings.add("sendPinStreaming on pin " + std::to_string(index) + " at position " + std::to_string(position) +
                     " (expected 0 or more)" + at);
    // Only the last state reported for each pin is kept. reportedStreaming answers unknownIs for
    // pins never reported.
    streaming_[index] = streaming;
    return gmpi::RESULT_OK;
}

bool ProcessorHost::reportedStreaming(int32_t index, bool unknownIs) const {
    const auto found = streaming_.find(index);
    return found == streaming_.end() ? unknownIs : found->second;
}

int32_t ProcessorHost::onRequestSleep() {
    const realtime::Pause pause;
    const syscalls::Pause syscallsPaused;
    if (!checkCaller("requestSleep")) return gmpi::RESULT_FAIL;
    sleepRequested_ = true;
    return gmpi::RESULT_OK;
}

int32_t ProcessorHost::onGuiMessage(int32_t id, int32_t size, const void* data) {
    const realtime::Pause pause;
    const syscalls::Pause syscallsPaused;
    if (!checkCaller("sendGuiMessage")) return gmpi::RESULT_FAIL;
    // A malformed message is noted but still answered RESULT_OK, and it is not relayed. Only
    // well-formed messages reach relay.
    if (size < 0 || (size > 0 && data == nullptr))
        findings.add("sendGuiMessage " + std::to_string(id) + " with " + std::to_string(size) + " bytes and " +
                     (data == nullptr ? "no data" : "data") + " (expected a size of 0 or more, with data)");
    else if (relay != nullptr)
        relay->relayMessage(id, size, data);
    return gmpi::RESULT_OK;
}

// ---- GUI host ----

bool GuiPinRules::accepts(int32_t index) const {
    if (pins.count(index) != 0) return true;
    // An openTo below 0 leaves the range open-ended: from 8 with no end accepts every index from 8
    // to INT32_MAX, while from 8 to 12 accepts 8 to 12.
    return openFrom >= 0 && index >= openFrom && (openTo < 0 || index <= openTo);
}

gmpi::PinDatatype GuiPinRules::datatypeOf(int32_t index) const {
    const auto found = pins.find(index);
    // Any unlisted index gets openDatatype, so the answer holds only for an index that accepts has
    // passed.
    return found != pins.end() ? found->second.datatype : openDatatype;
}

// uiThread_ is the thread that constructs the host. Calls from any other thread are counted, not
// refused.
GuiHost::GuiHost(GuiPinRules rules) : rules_(std::move(rules)), uiThread_(std::this_thread::get_id()) {}

int32_t GuiHost::onPinValue(GuiHostFace, int32_t index, int32_t size, const void* data, int32_t voice) {
    // released_ is atomic because GUI worker threads may call while the UI thread marks the host
    // released.
    if (released_.load()) {
        findings.add("transmitPinValue on pin " + std::to_string(index) +
                     " after the GUI was released (expected no host calls once release has returned)");
        return gmpi::RESULT_FAIL;
    }
    ++values_;
    // A call from another thread is counted and then checked and accepted like any other.
    if (std::this_thread::get_id() != uiThread_) ++fromOtherThreads_;
    if (!rules_.accepts(index)) {
        findings.add("transmitPinValue on pin " + std::to_string(index) + ", which the description does not list");
        return gmpi::RESULT_FAIL;
    }
    const gmpi::PinDatatype datatype = rules_.datatypeOf(index);
    const std::string expected = sizeProblem(datatype, size);
    if (!expected.empty()) {
        findings.add("transmitPinValue on " + std::string(gmpi::pinDatatypeName(datatype)) + " pin " +
                     std::to_string(index) + " with " + std::to_string(size) + " bytes (expected " + expected + ")");
        return gmpi::RESULT_FAIL;
    }
    if (size > 0 && data == nullptr) {
        findings.add("transmitPinValue on pin " + std::to_string(index) + " with " + std::to_string(size) +
                     " bytes and no data");
        return gmpi::RESULT_FAIL;
    }
    if (datatype == gmpi::DATATYPE_FLOAT) {
        float v = 0;
        std::memcpy(&v, data, 4);
        if (!std::isfinite(v))
            findings.add("transmitPinValue sent " + std::to_string(v) + " on float pin " + std::to_string(index) +
                         " while every value delivered was finite");
    }
    // A negative voice is noted, but the value is still relayed and accepted.
    if (voice < 0)
        findings.add("transmitPinValue on pin " + std::to_string(index) + " with voice " + std::to_string(voice) +
                     " (expected 0 or more)");
    if (relay != nullptr) relay->relayValue(index, size, data);
    return gmpi::RESULT_OK;
}

int32_t GuiHost::findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) noexcept {
    // Any exception from files becomes RESULT_FAIL, so none leaves this noexcept call.
    try {
        return files.findResourcePath(name, type, text);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

int32_t GuiHost::openFile(const char* path, gmpi::IMpUnknown** out) noexcept {
    try {
        return files.openFile(path, out);
    } catch (...) {
        // out is cleared on failure so the caller never reads a stale pointer.
        if (out != nullptr) *out = nullptr;
        return gmpi::RESULT_FAIL;
    }
}

int32_t GuiHost::onProcessorMessage(GuiHostFace, int32_t id, int32_t size, const void* data) {
    if (released_.load()) {
        findings.add("sendProcessorMessage after the GUI was released");
        return gmpi::RESULT_FAIL;
    }
    // Unlike transmitPinValue, a processor message from another thread is a finding, though the
    // message is still handled.
    if (std::this_thread::get_id() != uiThread_)
        findings.add("sendProcessorMessage " + std::to_string(id) +
                     " from a thread other than the user-interface thread");
    if (size < 0 || (size > 0 && data == nullptr))
        findings.add("sendProcessorMessage " + std::to_string(id) + " with " + std::to_string(size) + " bytes and " +
                     (data == nullptr ? "no data" : "data") + " (expected a size of 0 or more, with data)");
    else if (relay != nullptr)
        relay->relayMessage(id, size, data);
    return gmpi::RESULT_OK;
}

}  // namespace kvxhost::validate
