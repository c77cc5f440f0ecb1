// A library's objects seen through the bridge answer as they do in process: the same
// result codes, the same reference counts (a host judges a library by them), and one
// identity per object whichever face it is asked from. The Linux build of each library
// is the oracle: both run the same script of calls and must write the same transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "InterfaceIds.h"
#include "Library.h"

namespace {

struct Face {
    const char* name;
    gmpi::MpGuid id;
};

const Face faces[] = {
    {"IMpUnknown", gmpi::MP_IID_UNKNOWN},
    {"IMpFactory", gmpi::MP_IID_FACTORY},
    {"IMpFactory2", gmpi::MP_IID_FACTORY2},
    {"IMpPlugin", gmpi::MP_IID_PLUGIN},
    {"IMpPlugin2", gmpi::MP_IID_PLUGIN2},
    {"IMpLegacyInitialization", gmpi::MP_IID_LEGACY_INITIALIZATION},
    {"IMpUserInterface", gmpi::MP_IID_USER_INTERFACE},
    {"IMpUserInterface2", gmpi::MP_IID_USER_INTERFACE2},
    {"IMpUserInterface2B", gmpi::MP_IID_USER_INTERFACE2B},
    {"IMpGraphics", gmpi::MP_IID_GRAPHICS},
    {"IMpGraphics2", gmpi::MP_IID_GRAPHICS2},
    {"IMpGraphics3", gmpi::MP_IID_GRAPHICS3},
    {"IMpGraphics4", gmpi::MP_IID_GRAPHICS4},
    {"ICompletionCallback", gmpi::MP_IID_COMPLETION_CALLBACK},
    {"IString", gmpi::MP_IID_STRING},
    {"IProcessorHost", gmpi::MP_IID_PROCESSOR_HOST},
    {"IGraphicsHost", gmpi::MP_IID_GRAPHICS_HOST},
    {"a near miss", {0x21B0EC11, 0x6B66, 0x4B72, {0x92, 0x8E, 0x77, 0xE9, 0x3A, 0x31, 0xA6, 0x29}}},
};

// Pointers by the order they were first met in, so that two processes compare.
class Identities {
public:
    std::string of(const void* p) {
        if (p == nullptr) return "null";
        auto at = std::find(seen_.begin(), seen_.end(), p);
        if (at == seen_.end()) at = seen_.insert(seen_.end(), p);
        return "#" + std::to_string(at - seen_.begin());
    }

private:
    std::vector<const void*> seen_;
};

// Every face asked of `object`, with the counts after each and where each face leads back
// to; every reference taken is given back, and the last answers say what is left.
void askFaces(gmpi::IMpUnknown* object, Identities& ids, std::vector<std::string>& out) {
    const int32_t added = object->addRef();
    out.push_back("addRef " + std::to_string(added) + ", release " + std::to_string(object->release()));
    std::vector<gmpi::IMpUnknown*> held;
    for (const Face& face : faces) {
        void* got = reinterpret_cast<void*>(uintptr_t{0x10});  // a refusal must clear it
        const int32_t result = object->queryInterface(face.id, &got);
        std::string line = std::string(face.name) + ": " + std::to_string(result) + " " +
                           (got == reinterpret_cast<void*>(uintptr_t{0x10}) ? "untouched" : ids.of(got));
        if (result == gmpi::RESULT_OK && got != nullptr) {
            auto* unknown = static_cast<gmpi::IMpUnknown*>(got);
            line += ", addRef " + std::to_string(unknown->addRef());
            unknown->release();
            void* identity = nullptr;
            unknown->queryInterface(gmpi::MP_IID_UNKNOWN, &identity);
            line += ", identity " + ids.of(identity);
            if (identity != nullptr) static_cast<gmpi::IMpUnknown*>(identity)->release();
            held.push_back(unknown);
        }
        out.push_back(line);
    }
    std::string releases = "releases";
    for (auto* face : held) releases += " " + std::to_string(face->release());
    out.push_back(releases);
}

std::vector<std::string> transcript(const std::string& path) {
    std::vector<std::string> out;
    kvxhost::Library library(path);
    Identities factoryIds;
    out.push_back("factory");
    askFaces(library.factory(), factoryIds, out);
    for (const kvxhost::ModuleDescription& module : kvxhost::readDescription(path)) {
        for (int32_t kind : {0, 1, 2, 3}) {
            out.push_back(module.idUtf8 + " kind " + std::to_string(kind));
            void* made = nullptr;
            const int32_t result = library.factory()->createBare(module.id.c_str(), kind, &made);
            out.push_back("createBare " + std::to_string(result) + " " + (made != nullptr ? "an object" : "null"));
            if (made == nullptr) continue;
            // Identities of this object alone: a later one may take a freed one's address.
            Identities ids;
            auto* object = static_cast<gmpi::IMpUnknown*>(made);
            askFaces(object, ids, out);
            out.push_back("last release " + std::to_string(object->release()));
        }
    }
    return out;
}

const char* const libraries[] = {"Brannock", "Capsotte", "DSP_Hushkin8", "Fennick",  "GUI_Hushkin8",
                                 "Glimmox",  "Keplow",   "Lumbrel",      "Marrowby", "Quorve",
                                 "Strovel",  "Tarnwell", "Tickwen",      "Virrel"};

class BridgedObjects : public ::testing::TestWithParam<const char*> {};

TEST_P(BridgedObjects, AnswerEveryQueryAndCountAsInProcess) {
    const char* windows = std::getenv("KVX_TEST_LIBRARY_DIR");
    ASSERT_NE(windows, nullptr) << "KVX_TEST_LIBRARY_DIR names the Windows build's libraries";
    const std::string name = GetParam();
    const auto expected = transcript(std::string(LINUX_KVX_DIR) + "/" + name + ".kvx");
    const auto bridged = transcript(std::string(windows) + "/" + name + ".kvx");
    for (size_t i = 0; i < std::max(expected.size(), bridged.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(nothing)";
        const std::string got = i < bridged.size() ? bridged[i] : "(nothing)";
        if (got == want) continue;
        ADD_FAILURE() << "line " << i + 1 << " of the transcript\n  in process:    " << want
                      << "\n  through the bridge: " << got;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, BridgedObjects, ::testing::ValuesIn(libraries),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
