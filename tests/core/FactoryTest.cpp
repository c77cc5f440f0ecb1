// The factory as a host sees it: through MP_GetFactory of a built library, plus the
// registry rules checked on a factory object of our own.
#include <gtest/gtest.h>

#include <string>

#include "InterfaceIds.h"
#include "LoadedLibrary.h"
#include "MpFactory.h"
#include "RecordingHost.h"

using namespace gmpi;
using kvx_test::LoadedLibrary;

namespace {

// Flips one bit in the last byte of the identifier, so the factory's comparison must cover every
// byte of the GUID and not just a prefix.
MpGuid lastByteChanged(MpGuid g) {
    g.data4[7] ^= 1;
    return g;
}

// Calls the exported entry point directly, as a host would. Two calls must hand back the same
// non-null pointer, and a null out pointer must give RESULT_FAIL.
TEST(Factory, EntryPointReturnsTheSameFactoryEachTime) {
    LoadedLibrary lib("Tickwen");
    using GetFactory = int32_t (*)(void**);
    auto get = reinterpret_cast<GetFactory>(lib.symbol("MP_GetFactory"));
    ASSERT_NE(get, nullptr);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(get(&a), RESULT_OK);
    EXPECT_EQ(get(&b), RESULT_OK);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(get(nullptr), RESULT_FAIL);
}

TEST(Factory, AnswersItsIdentifiersWithOneFaceAndNeverCountsReferences) {
    LoadedLibrary lib("Tickwen");
    IMpFactory2* f = lib.factory();
    // All three supported identifiers must give back the factory object itself, not a separate
    // interface object.
    for (const MpGuid& iid : {MP_IID_UNKNOWN, MP_IID_FACTORY, MP_IID_FACTORY2}) {
        void* out = nullptr;
        EXPECT_EQ(f->queryInterface(iid, &out), RESULT_OK);
        EXPECT_EQ(out, static_cast<void*>(f));
    }
    // The out pointer starts as the non-null sentinel 0x1, so the test can see the factory clear
    // it on an unsupported identifier.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->queryInterface(lastByteChanged(MP_IID_FACTORY2), &out), RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(f->queryInterface(MP_IID_FACTORY, nullptr), RESULT_FAIL);
    // addRef and a repeated release all return 1, so the factory is not reference counted and a
    // host that releases it does not destroy it.
    EXPECT_EQ(f->addRef(), 1);
    EXPECT_EQ(f->release(), 1);
    EXPECT_EQ(f->release(), 1);
}

// name becomes the gtest case suffix, id and kind are passed unchanged to createBare, and expected
// is the result code that must come back.
struct CreateCase {
    const char* name;
    const char16_t* id;
    int32_t kind;
    int32_t expected;
};

class FactoryCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(FactoryCreate, FindsExactlyTheRegisteredKindAndId) {
    LoadedLibrary lib("Tickwen");
    // A non-null sentinel, so a failing create must be seen to reset out to null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(lib.factory()->createBare(GetParam().id, GetParam().kind, &out), GetParam().expected);
    if (GetParam().expected == RESULT_OK) {
        ASSERT_NE(out, nullptr);
        // A count of 0 after one release shows that the new instance came back holding exactly one
        // reference, and that reference is the caller's.
        EXPECT_EQ(static_cast<IMpUnknown*>(out)->release(), 0);
    } else {
        EXPECT_EQ(out, nullptr);
    }
}

// Only the exact id with kind 0 succeeds. A different kind, a different case, a prefix, a null id
// and an empty id all give RESULT_UNSUPPORTED, so the lookup is exact, case-sensitive and tolerant
// of null.
INSTANTIATE_TEST_SUITE_P(Ids, FactoryCreate,
                         ::testing::Values(CreateCase{"Registered", u"Tickwen", 0, RESULT_OK},
                                           CreateCase{"WrongKind", u"Tickwen", 2, RESULT_UNSUPPORTED},
                                           CreateCase{"LowerCase", u"tickwen", 0, RESULT_UNSUPPORTED},
                                           CreateCase{"Prefix", u"Tick", 0, RESULT_UNSUPPORTED},
                                           CreateCase{"Null", nullptr, 0, RESULT_UNSUPPORTED},
                                           CreateCase{"Empty", u"", 0, RESULT_UNSUPPORTED}),
                         [](const auto& p) { return std::string(p.param.name); });

// A null out pointer is a caller error and gives RESULT_FAIL on both create paths, even though the
// id is registered.
TEST(Factory, CreateWithNullOutPointerFails) {
    LoadedLibrary lib("Tickwen");
    EXPECT_EQ(lib.factory()->createBare(u"Tickwen", 0, nullptr), RESULT_FAIL);
    EXPECT_EQ(lib.factory()->createWithHost(u"Tickwen", 0, nullptr, nullptr), RESULT_FAIL);
}

TEST(Factory, CreateWithHostAttachesTheProcessorToThatHost) {
    LoadedLibrary lib("Tickwen");
    kvx_test::RecordingHost host;
    void* out = nullptr;
    ASSERT_EQ(lib.factory()->createWithHost(u"Tickwen", 0, host.unknown(), &out), RESULT_OK);
    ASSERT_NE(out, nullptr);
    // Attached: the instance holds a reference to each of the two host interfaces.
    EXPECT_EQ(host.leakedRefs(), 2);
    // Releasing the only reference must destroy the instance, and that must release both host
    // references, taking leakedRefs back to 0.
    EXPECT_EQ(static_cast<IMpUnknown*>(out)->release(), 0);
    EXPECT_EQ(host.leakedRefs(), 0);
}

struct SdkCase {
    const char* name;
    // The size handed to describeSdk, counted in char16_t units and including room for the
    // terminator; zero and negative values are valid test input.
    int32_t capacity;
};

class DescribeSdk : public ::testing::TestWithParam<SdkCase> {};

TEST_P(DescribeSdk, WritesVersionAndTextWithinCapacity) {
    LoadedLibrary lib("Tickwen");
    const int32_t capacity = GetParam().capacity;
    // The buffer is filled with 64 '#' markers, so any write at or past the capacity shows up as a
    // changed marker.
    std::u16string buffer(64, u'#');
    int32_t version = 0;
    EXPECT_EQ(lib.factory()->describeSdk(&version, capacity, buffer.data()), RESULT_OK);
    // The version must be written whatever the capacity, including 0 and -5.
    EXPECT_EQ(version, 30800);
    // A negative capacity is clamped to a start of 0, so for -5 all 64 markers must stay
    // untouched.
    for (size_t i = static_cast<size_t>(std::max(capacity, 0)); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], u'#') << "written past the capacity at " << i;
    // One slot is kept for the terminator: with capacity 10 at most 9 characters are written. The
    // text must be a prefix of buildText(), and it must be the whole text once the capacity
    // exceeds its length.
    if (capacity >= 1) {
        const std::u16string text(buffer.c_str());
        EXPECT_LE(text.size(), static_cast<size_t>(capacity - 1));
        const std::u16string full = gmpi_sdk::MpFactory::buildText();
        EXPECT_EQ(text, full.substr(0, text.size()));
        if (static_cast<size_t>(capacity) > full.size()) {
            EXPECT_EQ(text, full);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, DescribeSdk,
                         ::testing::Values(SdkCase{"Roomy", 64}, SdkCase{"Exact", 30}, SdkCase{"Short", 10},
                                           SdkCase{"One", 1}, SdkCase{"Zero", 0}, SdkCase{"Negative", -5}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Factory, BuildTextNamesTheToolchain) {
    const std::u16string text = gmpi_sdk::MpFactory::buildText();
    const std::u16string prefix = u"MS Compiler V";
    const std::u16string suffix = u" (Release)";
    // A strictly greater size guarantees at least one character between the prefix and the suffix,
    // and the loop requires every such character to be a decimal digit.
    ASSERT_GT(text.size(), prefix.size() + suffix.size());
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    for (size_t i = prefix.size(); i < text.size() - suffix.size(); ++i)
        EXPECT_TRUE(text[i] >= u'0' && text[i] <= u'9');
}

// makeNothing yields a null instance without failing, and makeThrow raises bad_alloc to drive the
// factory's exception path.
IMpUnknown* makeNothing() { return nullptr; }
IMpUnknown* makeThrow() { throw std::bad_alloc(); }

// The first add for a kind and id wins, so (0,"A") uses makeNothing and gives RESULT_OK with out
// null. The throwing creator for kind 2 turns into RESULT_FAIL with out cleared. A null creator
// for "Z" gives RESULT_UNSUPPORTED.
TEST(FactoryRegistry, FirstRegistrationWinsAndFailuresBecomeResultCodes) {
    gmpi_sdk::MpFactory factory;
    factory.add(0, u"A", &makeNothing);
    factory.add(0, u"A", &makeThrow);  // ignored
    factory.add(2, u"A", &makeThrow);
    factory.add(0, u"Z", nullptr);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory.createBare(u"A", 0, &out), RESULT_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory.createBare(u"A", 2, &out), RESULT_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory.createBare(u"Z", 0, &out), RESULT_UNSUPPORTED);
    EXPECT_EQ(factory.createWithHost(u"A", 2, nullptr, &out), RESULT_FAIL);
}

}  // namespace
