#include "TemplateGain.h"

TemplateGain::TemplateGain() {
    // In the order of the description's pin table: the index is the registration's.
    registerPin(input_);
    registerPin(output_);
    registerPin(gain_);
    setProcessRoutine(&TemplateGain::subProcess);
}

void TemplateGain::pinsChanged() {
    // Runs at least one block after any change, so that the output holds the new value;
    // then the output streams only while the input does, and the host may let it sleep.
    setProcessRoutine(&TemplateGain::subProcess);
    output_.changeStreaming(input_.isStreaming(), -1);
}

void TemplateGain::subProcess(int32_t count) {
    const float* in = input_.getBuffer();
    float* out = output_.getBuffer();
    if (in == nullptr || out == nullptr) return;  // the host bound no buffer
    const int32_t at = blockPosition();
    const float gain = gain_.getValue();
    for (int32_t i = at; i < at + count; ++i) out[i] = in[i] * gain;
}
