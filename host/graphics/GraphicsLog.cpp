/*
 * Collects messages as entries under a mutex, tagging each with the current speaker's name when it
 * is added on the thread that set that speaker. A Speaker swaps in its name and thread and
 * restores the previous pair on destruction, so nested calls are put down to the right GUI.
 */
#include "GraphicsLog.h"

#include <utility>

namespace kvxhost::graphics {

void GraphicsLog::add(std::string message) {
    // The listener runs before the lock is taken, so it may read the log itself without
    // deadlocking.
    if (listener) listener(message);
    const std::lock_guard<std::mutex> lock(mutex_);
    // A message from any other thread gets an empty GUI name, even while a speaker is set.
    entries_.push_back({std::this_thread::get_id() == speakerThread_ ? speaker_ : std::string(), std::move(message)});
}

std::vector<std::string> GraphicsLog::messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Entry& entry : entries_) texts.push_back(entry.text);
    return texts;
}

std::vector<std::string> GraphicsLog::take() {
    std::vector<std::string> texts;
    for (Entry& entry : takeEntries()) texts.push_back(std::move(entry.text));
    return texts;
}

std::vector<GraphicsLog::Entry> GraphicsLog::takeEntries() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Swapping in an empty vector hands over every entry under one lock, so no entry added
    // meanwhile is lost or returned twice.
    return std::exchange(entries_, {});
}

void GraphicsLog::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

GraphicsLog::Speaker::Speaker(GraphicsLog& log, std::string gui) : log_(log) {
    const std::lock_guard<std::mutex> lock(log_.mutex_);
    before_ = std::exchange(log_.speaker_, std::move(gui));
    beforeThread_ = std::exchange(log_.speakerThread_, std::this_thread::get_id());
}

GraphicsLog::Speaker::~Speaker() {
    const std::lock_guard<std::mutex> lock(log_.mutex_);
    log_.speaker_ = std::move(before_);
    log_.speakerThread_ = beforeThread_;
}

}  // namespace kvxhost::graphics
