// Every library with GUI support carries the colour tables, filled at load, whether or
// not it draws; libraries with processors only do not. Read from each built library's
// symbol table.
#include <gtest/gtest.h>

#include "LoadedLibrary.h"
#include "ModuleDescriptions.h"
#include "Subprocess.h"

namespace {

class ColourTablesCarried : public ::testing::TestWithParam<kvx_test::DescribedModule> {};

TEST_P(ColourTablesCarried, ExactlyByLibrariesWithAGui) {
    const auto& m = GetParam();
    const kvx_test::Finished nm = kvx_test::runProgram({"/usr/bin/nm", "-C", kvx_test::libraryPath(m.library)});
    ASSERT_EQ(nm.status, 0) << nm.err;
    const bool hasGui = m.hasKind(1) || m.hasKind(2);
    EXPECT_EQ(nm.out.find("gmpi_gui::detail::colourTables") != std::string::npos, hasGui);
    EXPECT_EQ(nm.out.find("_GLOBAL__sub_I_ColourTables.cpp") != std::string::npos, hasGui) << "filled at load";
}

INSTANTIATE_TEST_SUITE_P(Described, ColourTablesCarried, ::testing::ValuesIn(kvx_test::describedModules()),
                         [](const auto& p) { return p.param.library; });

}  // namespace
