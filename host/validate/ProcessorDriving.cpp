/*
 * Helpers that the processor checks share to make, attach and destroy one processor instance
 * against its own host object, and to turn what they see into report text. createProcessor and
 * releaseProcessor bracket an instance's life. checkHostReferences and takeHostFindings then read
 * the host's reference count and its findings, and stackText formats a real-time violation for a
 * report.
 */
#include "ProcessorDriving.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Checks.h"
#include "InterfaceIds.h"

namespace kvxhost::validate {

using gmpi_sdk::RefPtr;

ProcessorHost& newHost(const ModuleDescription& module) {
    // The vector is allocated with new and never deleted, so each host stays valid even during
    // static destruction; each call adds one more host and none is ever removed.
    static auto* kept = new std::vector<std::unique_ptr<ProcessorHost>>();
    kept->push_back(std::make_unique<ProcessorHost>(module.processorPins));
    return *kept->back();
}

std::string pinText(const PinDescription& p) {
    // With an empty name only the index shows, so index 3 gives "pin 3".
    return "pin " + std::to_string(p.index) + (p.name.empty() ? "" : " " + quoted(p.name));
}

// Creates, attaches and answers the IMpPlugin2 face (holding the one reference), or null.
RefPtr<gmpi::IMpPlugin2> createProcessor(Library& library, const ModuleDescription& module, ProcessorHost& host,
                                         bool withHost, Check& check) {
    RefPtr<gmpi::IMpUnknown> created;
    // Both paths pass kind 0. createWithHost hands the host over at creation, while createBare
    // leaves that to the attachHost call below.
    const int32_t r = withHost ? library.factory()->createWithHost(module.id.c_str(), 0, host.unknown(), created.put())
                               : library.factory()->createBare(module.id.c_str(), 0, created.put());
    const std::string call = withHost ? "createWithHost" : "createBare";
    // RESULT_OK with no instance is also a failure, and the message then names both the result and
    // the missing instance.
    if (r != gmpi::RESULT_OK || !created) {
        check.fail(call + "(" + quoted(module.idUtf8) + ", kind 0) answered " + resultName(r) +
                   (!created ? " with no instance" : "") + " (expected RESULT_OK and a processor)");
        return {};
    }
    RefPtr<gmpi::IMpPlugin2> plugin;
    // The queried interface adds its own reference; created gives its reference back on return,
    // which leaves plugin as the only holder.
    const int32_t q = created->queryInterface(gmpi::MP_IID_PLUGIN2, plugin.put());
    if (q != gmpi::RESULT_OK || !plugin) {
        check.fail("the processor made by " + call + " does not answer IMpPlugin2 (expected it: a host drives it so)");
        return {};
    }
    // A failed attachHost is only reported; the instance is still returned, so the caller goes on
    // driving it.
    if (!withHost) {
        const int32_t a = plugin->attachHost(host.unknown());
        if (a != gmpi::RESULT_OK)
            check.fail("attachHost answered " + std::string(resultName(a)) +
                       " for a host offering IProcessorHost and IProcessorHost2 (expected RESULT_OK)");
    }
    return plugin;
}

// Gives back the last reference, which must destroy the processor.
void releaseProcessor(RefPtr<gmpi::IMpPlugin2>& plugin, ProcessorHost& host, Check& check) {
    // detach empties the RefPtr, so it will not release a second time; release answers the count
    // left, which must be 0.
    const int32_t left = plugin.detach()->release();
    host.instanceReleased();
    if (left != 0)
        check.fail("the last release of the processor answered " + std::to_string(left) + " (expected 0: destroyed)");
}

void checkHostReferences(ProcessorHost& host, Check& check, const std::string& how) {
    // leakedRefs is signed: above zero means references were kept, below zero means more releases
    // than takes, and zero passes silently.
    const int32_t leaked = host.leakedRefs();
    if (leaked > 0)
        check.fail("a processor made by " + how + " kept " + std::to_string(leaked) +
                   " reference(s) to host interfaces after its last release (expected every reference it took to "
                   "be released by then)");
    if (leaked < 0)
        check.fail("a processor made by " + how + " released " + std::to_string(-leaked) +
                   " more host reference(s) than it took (expected releases to match the references taken)");
}

void takeHostFindings(ProcessorHost& host, Tally& tally) {
    for (const std::string& text : host.findings.take()) {
        // Findings are folded by their text before " (in ", so "x (in block 3)" and "x (in block
        // 9)" count as one kind; with no such marker, npos keeps the whole text as the key.
        const size_t cut = text.find(" (in ");
        tally.note(text.substr(0, cut), text);
    }
}

std::string stackText(const realtime::Violation& v) {
    std::string text = "\n    stack of the first:";
    // At most 12 frames are listed, numbered from #0.
    const size_t shown = std::min<size_t>(v.stack.size(), 12);
    bool unnamed = false;
    for (size_t i = 0; i < shown; ++i) {
        text += "\n      #" + std::to_string(i) + " " + v.stack[i];
        // A frame with a "+0x" offset but no ": " separator counts as unnamed; any such frame adds
        // the addr2line hint once at the end.
        if (v.stack[i].find(": ") == std::string::npos && v.stack[i].find("+0x") != std::string::npos) unnamed = true;
    }
    if (unnamed) text += "\n    (frames without a name: addr2line -C -f -e LIBRARY OFFSET names them)";
    return text;
}

}  // namespace kvxhost::validate
