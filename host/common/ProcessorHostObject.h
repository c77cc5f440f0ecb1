// ProcessorHostObject: the processor host object every host of this project hands to
// processor instances: kvxhost run and validate, the tests' recording host, the fuzz
// targets and the benchmarks. It answers IProcessorHost and IProcessorHost2 (IMpUnknown:
// the IProcessorHost face), counts the references libraries take (HostObject), answers
// the block size and sample rate it is set to, and hands every call that carries
// something to the class derived from it.
//
// No exception crosses back into a library: each slot catches what the derived class
// throws and answers RESULT_FAIL. Arguments are handed on as the library gave them, so
// that each host decides what a malformed one means (refused, recorded, a finding).
#pragma once

#include <cstdint>

#include "HostInterfaces.h"
#include "HostObject.h"

namespace kvxhost {

class ProcessorHostObject : public gmpi::IProcessorHost, public gmpi::IProcessorHost2 {
public:
    enum class Query { blockSize, sampleRate };

    ProcessorHostObject() = default;
    ProcessorHostObject(const ProcessorHostObject&) = delete;
    ProcessorHostObject& operator=(const ProcessorHostObject&) = delete;
    virtual ~ProcessorHostObject() = default;

    // Not final, so that a test host can record what it is asked for.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept final { return refs_.addRefCount(); }
    int32_t release() noexcept final { return refs_.releaseCount(); }

    int32_t sendPinValue(int32_t position, int32_t pin, int32_t size, const void* data) noexcept final;
    int32_t sendPinStreaming(int32_t position, int32_t pin, bool streaming) noexcept final;
    int32_t requestSleep() noexcept final;
    int32_t sendGuiMessage(int32_t id, int32_t size, const void* data) noexcept final;
    // Answered from any thread at any time: modules ask at set-up too.
    int32_t queryBlockSize(int32_t* out) noexcept final;
    int32_t querySampleRate(float* out) noexcept final;

    gmpi::IMpUnknown* unknown() noexcept { return static_cast<gmpi::IProcessorHost*>(this); }
    // References taken by the library and not given back; 0 when all is well.
    int32_t leakedRefs() const noexcept { return refs_.leakedRefs(); }

    // Set before the instance is attached.
    int32_t blockSize = 64;
    float sampleRate = 48000.0f;
    bool offerHost = true;   // answer IProcessorHost (and IMpUnknown)
    bool offerHost2 = true;  // answer IProcessorHost2

protected:
    // [audio thread] The calls, as the library made them. May throw.
    virtual int32_t onPinValue(int32_t position, int32_t pin, int32_t size, const void* data) = 0;
    virtual int32_t onPinStreaming(int32_t position, int32_t pin, bool streaming) = 0;
    virtual int32_t onRequestSleep() = 0;
    virtual int32_t onGuiMessage(int32_t id, int32_t size, const void* data) = 0;
    // A query was answered. Nothing by default.
    virtual void onQuery(Query query) { (void)query; }

    // A size below 0, or data missing for a size above 0.
    static bool malformed(int32_t size, const void* data) noexcept { return size < 0 || (size > 0 && data == nullptr); }

private:
    HostObject refs_;
};

}  // namespace kvxhost
