#include "GraphicsLog.h"

#include <utility>

namespace kvxhost::graphics {

void GraphicsLog::add(std::string message) {
    if (listener) listener(message);
    const std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
}

std::vector<std::string> GraphicsLog::messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> GraphicsLog::take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(messages_, {});
}

void GraphicsLog::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

}  // namespace kvxhost::graphics
