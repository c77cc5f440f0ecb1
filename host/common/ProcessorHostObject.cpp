/*
 * Gives libraries the host's faces and forwards their calls. queryInterface answers a face only
 * when its offer flag is set and then counts the reference; each call slot forwards to the derived
 * class's handler inside a try block, so any exception becomes RESULT_FAIL.
 */
#include "ProcessorHostObject.h"

#include "InterfaceIds.h"

namespace kvxhost {

int32_t ProcessorHostObject::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    // IMpUnknown is answered only while offerHost is set, as the IProcessorHost face.
    if (offerHost && (iid == gmpi::MP_IID_PROCESSOR_HOST || iid == gmpi::MP_IID_UNKNOWN))
        *out = static_cast<gmpi::IProcessorHost*>(this);
    else if (offerHost2 && iid == gmpi::MP_IID_PROCESSOR_HOST2)
        *out = static_cast<gmpi::IProcessorHost2*>(this);
    if (*out == nullptr) return gmpi::RESULT_UNSUPPORTED;
    // The reference is counted only once a face was found, so a refused query leaves the count
    // unchanged.
    refs_.taken();
    return gmpi::RESULT_OK;
}

int32_t ProcessorHostObject::sendPinValue(int32_t position, int32_t pin, int32_t size, const void* data) noexcept {
    try {
        return onPinValue(position, pin, size, data);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

int32_t ProcessorHostObject::sendPinStreaming(int32_t position, int32_t pin, bool streaming) noexcept {
    try {
        return onPinStreaming(position, pin, streaming);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

int32_t ProcessorHostObject::requestSleep() noexcept {
    try {
        return onRequestSleep();
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

int32_t ProcessorHostObject::sendGuiMessage(int32_t id, int32_t size, const void* data) noexcept {
    try {
        return onGuiMessage(id, size, data);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

int32_t ProcessorHostObject::queryBlockSize(int32_t* out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = blockSize;
    // The answer is written before onQuery runs, and anything onQuery throws is dropped: the call
    // answers RESULT_OK either way.
    try {
        onQuery(Query::blockSize);
    } catch (...) {
    }
    return gmpi::RESULT_OK;
}

int32_t ProcessorHostObject::querySampleRate(float* out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = sampleRate;
    try {
        onQuery(Query::sampleRate);
    } catch (...) {
    }
    return gmpi::RESULT_OK;
}

}  // namespace kvxhost
