// Each module description agrees with its library: every described kind is created,
// every described audio pin takes a buffer, and the first index past the pins is refused.
#include <gtest/gtest.h>

#include "InterfaceIds.h"
#include "LoadedLibrary.h"
#include "ModuleDescriptions.h"
#include "RecordingHost.h"

using kvx_test::DescribedModule;

namespace {

// One instance per described module, named after its library by the instantiation at the end of
// the file.
class Description : public ::testing::TestWithParam<DescribedModule> {};

TEST_P(Description, AgreesWithTheLibrary) {
    const DescribedModule& m = GetParam();
    kvx_test::LoadedLibrary lib(m.library);
    for (int32_t kind : m.kinds) {
        auto instance = lib.create(m.id.c_str(), kind);
        EXPECT_TRUE(instance) << "kind " << kind;
    }
    // Kinds 0, 1 and 2 are all probed, and any the description leaves out must fail to create, so
    // a library may not offer more kinds than it describes.
    for (int32_t kind : {0, 1, 2}) {
        if (!m.hasKind(kind)) {
            EXPECT_FALSE(lib.create(m.id.c_str(), kind)) << "undescribed kind " << kind;
        }
    }

    if (!m.hasKind(0)) return;
    kvx_test::RecordingHost host;
    auto plugin = lib.createProcessor(m.id.c_str(), host.unknown());
    ASSERT_TRUE(plugin);
    // One small buffer is bound to every audio pin; only the returned result is checked, and
    // nothing is run.
    float buffer[8] = {};
    int32_t past = 0;
    for (const auto& pin : m.processorPins) {
        // One past the highest pin index, whatever order the pins are listed in: pins 0 to 23 give
        // 24, which bindBuffer must then refuse.
        past = std::max(past, pin.index + 1);
        if (pin.datatype == gmpi::DATATYPE_AUDIO) {
            EXPECT_EQ(plugin->bindBuffer(pin.index, buffer), gmpi::RESULT_OK) << pin.name;
        }
    }
    EXPECT_EQ(plugin->bindBuffer(past, buffer), gmpi::RESULT_FAIL);
    EXPECT_EQ(plugin->bindBuffer(-1, buffer), gmpi::RESULT_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Described, Description, ::testing::ValuesIn(kvx_test::describedModules()),
                         [](const auto& p) { return p.param.library; });

}  // namespace
