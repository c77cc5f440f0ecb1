// MpGuiBase2 through its interface table: identity and reference counting, binding to
// hosts that offer a subset of the GUI host interfaces, registration, and dispatch of
// the host's values and notifications by pin index.
#include <gtest/gtest.h>

#include "InterfaceIds.h"
#include "ProbeGui.h"
#include "RecordingGuiHost.h"
#include "RefPtr.h"

using gmpi_sdk::RefPtr;
using kvx_test::GuiHostCall;
using kvx_test::ProbeGui;
using kvx_test::RecordingGuiHost;

namespace {

// The GUI as the host sees it, plus the object for looking inside.
struct Probe {
    // Declared before `object`, so it already exists when its address is handed to the
    // constructor. Because `gui` is declared last and destroyed first, the destructor's write to
    // it lands while the flag is still alive.
    bool destroyed = false;
    // Raw pointer for reaching the pins, log and getHost. The one reference the object starts with
    // is the one `gui` holds, which the counts below rely on.
    ProbeGui* object = new ProbeGui(&destroyed);
    RefPtr<gmpi::IMpUserInterface2B> gui = RefPtr<gmpi::IMpUserInterface2B>::adopt(object);
};

// The count as the object keeps it, read through addRef and release.
int32_t countOf(gmpi::IMpUnknown* object) {
    // addRef followed by release leaves the count unchanged and returns the count as it was before
    // the call. The object must already hold a reference, or the release would destroy it.
    object->addRef();
    return object->release();
}

bool sameGuid(const gmpi::MpGuid& a, const gmpi::MpGuid& b) { return a == b; }

}  // namespace

// Each of the three successful queries adds a reference, so the count goes from 1 to 4. The loop
// below gives those three back.
TEST(MpGuiBase2, AnswersBothGuiIdentifiersAndUnknownWithOneFace) {
    Probe p;
    for (const auto& iid : {gmpi::MP_IID_USER_INTERFACE2, gmpi::MP_IID_USER_INTERFACE2B, gmpi::MP_IID_UNKNOWN}) {
        void* out = nullptr;
        EXPECT_EQ(p.gui->queryInterface(iid, &out), gmpi::RESULT_OK);
        EXPECT_EQ(out, static_cast<void*>(p.gui.get()));
    }
    EXPECT_EQ(countOf(p.gui.get()), 4);
    for (int i = 0; i < 3; ++i) p.gui->release();

    // Seeded with a non-null value so the test can see that a refused query clears the out
    // pointer.
    void* out = &p;
    EXPECT_EQ(p.gui->queryInterface(gmpi::MP_IID_PLUGIN2, &out), gmpi::RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(p.gui->queryInterface(gmpi::MP_IID_GRAPHICS4, &out), gmpi::RESULT_UNSUPPORTED);
    // A null out pointer is a failure (RESULT_FAIL), distinct from an unsupported identifier
    // (RESULT_UNSUPPORTED).
    EXPECT_EQ(p.gui->queryInterface(gmpi::MP_IID_UNKNOWN, nullptr), gmpi::RESULT_FAIL);
    // Back to 1: refused and failed queries take no reference.
    EXPECT_EQ(countOf(p.gui.get()), 1);
}

// The two addRef calls raise the count from 1 to 3, so the releases return 2 and then 1. Detach
// removes the last reference from the RefPtr, so RefPtr does not release again after the object is
// gone.
TEST(MpGuiBase2, ReleaseCountsDownAndDestroysAtZero) {
    Probe p;
    p.gui->addRef();
    p.gui->addRef();
    EXPECT_EQ(p.gui->release(), 2);
    EXPECT_EQ(p.gui->release(), 1);
    EXPECT_FALSE(p.destroyed);
    EXPECT_EQ(p.gui.detach()->release(), 0);
    EXPECT_TRUE(p.destroyed);
}

TEST(MpGuiBase2, FixedSlotsAnswerAsDocumented) {
    Probe p;
    EXPECT_EQ(p.gui->initialize(), gmpi::RESULT_OK);
    EXPECT_EQ(p.gui->reservedOperation(), gmpi::RESULT_FAIL);
    EXPECT_EQ(p.gui->fillContextMenu(1.0f, 2.0f, nullptr), gmpi::RESULT_FAIL);
    EXPECT_EQ(p.gui->contextItemChosen(3), gmpi::RESULT_FAIL);
    EXPECT_EQ(p.gui->queryToolTip(1.0f, 2.0f, nullptr), gmpi::RESULT_FAIL);
}

// Which of the two host interfaces the recording host answers, and what attachHost is expected to
// return for that offer.
struct HostOffer {
    const char* name;
    bool guiHost, guiHost2;
    int32_t attached;
};

class AttachHost : public ::testing::TestWithParam<HostOffer> {};

// Whatever the host offers, attachHost asks for exactly three identifiers in a fixed order. The
// GUI is bound only when IGuiHost2 is offered, and the table below expects RESULT_OK only in that
// case.
TEST_P(AttachHost, BindsIGuiHost2AndGivesBackEveryReference) {
    const HostOffer& offer = GetParam();
    RecordingGuiHost host;
    host.offerGuiHost = offer.guiHost;
    host.offerGuiHost2 = offer.guiHost2;
    {
        Probe p;
        EXPECT_EQ(p.gui->attachHost(host.unknown()), offer.attached);
        const auto asked = host.queries();
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_TRUE(sameGuid(asked[0], gmpi::MP_IID_GUI_HOST2));
        EXPECT_TRUE(sameGuid(asked[1], gmpi::MP_IID_GUI_HOST));
        EXPECT_TRUE(sameGuid(asked[2], gmpi::MP_IID_GUI_HOST2));
        EXPECT_EQ(p.object->getHost() != nullptr, offer.guiHost2);

        // Pin traffic goes through IGuiHost2 only; without it nothing reaches the host.
        p.object->intPin = 7;
        // With IGuiHost2 bound, one assignment yields exactly one recorded call, made on the
        // GUI_HOST2 face.
        const auto calls = host.calls();
        ASSERT_EQ(calls.size(), offer.guiHost2 ? 1u : 0u);
        if (offer.guiHost2) {
            EXPECT_EQ(calls[0].face, GuiHostCall::GUI_HOST2);
        }
        // The value is stored locally whether or not it could be sent.
        EXPECT_EQ(p.object->intPin.getValue(), 7);
    }
    EXPECT_EQ(host.leakedRefs(), 0) << "every reference the GUI took is given back when it goes";
}

// The test names come from the `name` field, so every name must be a valid gtest name with no
// spaces.
INSTANTIATE_TEST_SUITE_P(Offers, AttachHost,
                         ::testing::Values(HostOffer{"Both", true, true, gmpi::RESULT_OK},
                                           HostOffer{"OnlyGuiHost2", false, true, gmpi::RESULT_OK},
                                           HostOffer{"OnlyGuiHost", true, false, gmpi::RESULT_UNSUPPORTED},
                                           HostOffer{"Neither", false, false, gmpi::RESULT_UNSUPPORTED}),
                         [](const auto& p) { return std::string(p.param.name); });

// getHost returns the bound host, so derived GUIs can call further host methods directly. Only the
// processor message is recorded: id 2213 appears in the pin field, along with its three bytes.
TEST(MpGuiBase2, DerivedClassesReachFurtherHostServicesThroughTheBoundHost) {
    RecordingGuiHost host;
    Probe p;
    p.gui->attachHost(host.unknown());
    const uint8_t message[] = {1, 2, 3};
    EXPECT_EQ(p.object->getHost()->sendProcessorMessage(2213, 3, message), gmpi::RESULT_OK);
    EXPECT_EQ(p.object->getHost()->findResourcePath("knob", "Image", nullptr), gmpi::RESULT_FAIL);  // no resources here
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, GuiHostCall::PROCESSOR_MESSAGE);
    EXPECT_EQ(calls[0].pin, 2213);
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
}

// Attaching null is refused. A second attach gives back every reference to the first host and
// routes later pin traffic to the second host only.
TEST(MpGuiBase2, AttachingAgainReplacesTheBindingAndNullIsRefused) {
    RecordingGuiHost first, second;
    {
        Probe p;
        EXPECT_EQ(p.gui->attachHost(nullptr), gmpi::RESULT_FAIL);
        EXPECT_EQ(p.gui->attachHost(first.unknown()), gmpi::RESULT_OK);
        EXPECT_EQ(p.gui->attachHost(second.unknown()), gmpi::RESULT_OK);
        EXPECT_EQ(first.leakedRefs(), 0);
        p.object->boolPin = true;
        EXPECT_EQ(first.callCount(), 0u);
        EXPECT_EQ(second.callCount(), 1u);
    }
    EXPECT_EQ(second.leakedRefs(), 0);
}

// A pin registered without an index takes the next one after the largest taken so far: 0 to 3,
// then 10 given explicitly, then 11 and 12. `shadow` asks for index 1, which is already taken. The
// registry keeps intPin for index 1, yet `shadow` still reports 1.
TEST(MpGuiBase2, RegistrationGivesIndexesInOrderAndContinuesAfterTheLargest) {
    Probe p;
    EXPECT_EQ(p.object->boolPin.getIndex(), 0);
    EXPECT_EQ(p.object->intPin.getIndex(), 1);
    EXPECT_EQ(p.object->floatPin.getIndex(), 2);
    EXPECT_EQ(p.object->textPin.getIndex(), 3);
    EXPECT_EQ(p.object->explicitPin.getIndex(), 10);
    EXPECT_EQ(p.object->afterExplicit.getIndex(), 11);
    EXPECT_EQ(p.object->throwing.getIndex(), 12);
    EXPECT_EQ(p.object->findPin(1), &p.object->intPin) << "a taken index keeps its first pin";
    EXPECT_EQ(p.object->shadow.getIndex(), 1);
    EXPECT_EQ(p.object->boolPin.getDatatype(), 4);
    EXPECT_EQ(p.object->intPin.getDatatype(), 8);
    EXPECT_EQ(p.object->floatPin.getDatatype(), 6);
    EXPECT_EQ(p.object->textPin.getDatatype(), 1);
}

// Indexes 4 and 9 fall in gaps, 13 lies past the last pin, and the rest are negative or at the
// 32-bit ends. All of them fail for both calls. A negative size or null data fails even for a
// registered pin.
TEST(MpGuiBase2, UnknownIndexesAndBadArgumentsFailWithoutEffect) {
    Probe p;
    const int32_t value = 5;
    for (int32_t pin : {4, 9, 13, -1, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(p.gui->receivePinValue(pin, 0, 4, &value), gmpi::RESULT_FAIL);
        EXPECT_EQ(p.gui->pinUpdated(pin, 0), gmpi::RESULT_FAIL);
    }
    EXPECT_EQ(p.gui->receivePinValue(1, 0, -4, &value), gmpi::RESULT_FAIL);
    EXPECT_EQ(p.gui->receivePinValue(1, 0, 4, nullptr), gmpi::RESULT_FAIL);
    // No failed call stored a value or ran a handler.
    EXPECT_EQ(p.object->intPin.getValue(), 0);
    EXPECT_TRUE(p.object->log.empty());
}

// receivePinValue only stores the value. pinUpdated runs the handler with the given voice, and the
// log shows both the voices and the order of the calls.
TEST(MpGuiBase2, ValuesAreStoredSilentlyAndEveryNotificationRunsTheHandler) {
    RecordingGuiHost host;
    Probe p;
    p.gui->attachHost(host.unknown());
    const int32_t five = 5;
    EXPECT_EQ(p.gui->receivePinValue(1, 3, 4, &five), gmpi::RESULT_OK);
    EXPECT_EQ(p.object->intPin.getValue(), 5);
    EXPECT_TRUE(p.object->log.empty()) << "receivePinValue never runs the handler";
    EXPECT_EQ(p.gui->receivePinValue(1, 3, 4, &five), gmpi::RESULT_OK) << "an unchanged value is still taken";
    EXPECT_EQ(p.gui->pinUpdated(1, 3), gmpi::RESULT_OK);
    EXPECT_EQ(p.gui->pinUpdated(1, 4), gmpi::RESULT_OK);
    EXPECT_EQ(p.gui->pinUpdated(2, 0), gmpi::RESULT_OK) << "a pin without a handler is still handled";
    EXPECT_EQ(p.gui->pinUpdated(10, 9), gmpi::RESULT_OK);
    EXPECT_EQ(p.object->log, (std::vector<std::string>{"int 3", "int 4", "explicit 9"}));
    EXPECT_EQ(host.callCount(), 0u) << "values from the host are not sent back";
}

// The exception from the index 12 handler turns into RESULT_FAIL for that call only. Later
// notifications still work.
TEST(MpGuiBase2, AHandlerThatThrowsFailsTheNotificationOnly) {
    Probe p;
    EXPECT_EQ(p.gui->pinUpdated(12, 0), gmpi::RESULT_FAIL);
    EXPECT_EQ(p.gui->pinUpdated(0, 0), gmpi::RESULT_OK);
    EXPECT_EQ(p.object->log, (std::vector<std::string>{"bool 0"}));
}

// Assigning `shadow` sends under index 1 but leaves intPin untouched, because the registry maps
// index 1 to intPin.
TEST(MpGuiBase2, APinShadowedByATakenIndexStillTransmitsUnderIt) {
    RecordingGuiHost host;
    Probe p;
    p.gui->attachHost(host.unknown());
    p.object->shadow = 9;
    const auto calls = host.valuesFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].asInt(), 9);
    EXPECT_EQ(p.object->intPin.getValue(), 0);
}

// With no host bound, assignment just stores the value.
TEST(MpGuiBase2, AssignmentBeforeAttachingStoresWithoutSending) {
    Probe p;
    p.object->textPin = u"abc";
    p.object->floatPin = 0.5f;
    EXPECT_EQ(p.object->textPin.getValue(), u"abc");
    EXPECT_EQ(p.object->floatPin.getValue(), 0.5f);
}
