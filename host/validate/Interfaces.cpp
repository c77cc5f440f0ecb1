/*
 * Checks that an instance keeps the reference-count and queryInterface rules a host relies on. A
 * new instance must answer 2 to one addRef and 1 to the release after it. Its IMpUnknown pointer
 * is then taken as the identity that every face must lead back to. Each required and optional face
 * is queried and held, with the count checked after each query. Identifiers that must be refused
 * are then tried: the given ones, a near miss of each queried face, and an unknown one. Last,
 * every held face is asked for every other, all are released, and the count must be back to the
 * creator's one reference.
 */
#include <string>
#include <vector>

#include "Checks.h"
#include "InterfaceIds.h"

namespace kvxhost::validate {

namespace {
// Written into out-pointers first, to see whether a refusal clears them.
void* const notCleared = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10));
}  // namespace

// Flips the lowest bit of the last byte, so an object that compares only part of an identifier
// accepts it; a last byte of 0x46 becomes 0x47.
gmpi::MpGuid nearMiss(const gmpi::MpGuid& id) {
    gmpi::MpGuid changed = id;
    changed.data4[7] = static_cast<uint8_t>(changed.data4[7] ^ 0x01);
    return changed;
}

void checkInterfaces(Check& check, gmpi::IMpUnknown* instance, const std::vector<FaceRule>& required,
                     const std::vector<FaceRule>& optional, const std::vector<FaceRule>& refused) {
    // addRef and release answer the count after the call, and a new instance holds only its
    // creator's reference, so 2 and then 1 are the only right answers.
    int32_t n = instance->addRef();
    if (n != 2)
        check.fail("addRef on a new instance answered " + std::to_string(n) + " (expected 2, the count after it)");
    n = instance->release();
    if (n != 1) check.fail("release after one addRef answered " + std::to_string(n) + " (expected 1)");

    // The identity every face leads back to.
    gmpi::IMpUnknown* identity = nullptr;
    {
        void* out = notCleared;
        const int32_t r = instance->queryInterface(gmpi::MP_IID_UNKNOWN, &out);
        // Null and the untouched marker both count as no object. The check stops here because
        // every later identity comparison needs this pointer.
        if (r != gmpi::RESULT_OK || out == nullptr || out == notCleared) {
            check.fail("queryInterface(IMpUnknown) answered " + std::to_string(r) +
                       " (expected RESULT_OK and the object)");
            return;
        }
        identity = static_cast<gmpi::IMpUnknown*>(out);
        // Only the pointer is kept, for comparison, so the reference the query added is given back
        // at once. The creator's reference keeps the object alive.
        identity->release();
    }

    // Required faces come first in all, so an index below required.size() marks a required face. A
    // refused optional face is a finding only if it leaves the out-pointer set.
    std::vector<FaceRule> all = required;
    all.insert(all.end(), optional.begin(), optional.end());
    std::vector<std::pair<FaceRule, gmpi::IMpUnknown*>> faces;
    for (size_t i = 0; i < all.size(); ++i) {
        const FaceRule& rule = all[i];
        const bool isRequired = i < required.size();
        void* out = notCleared;
        const int32_t r = instance->queryInterface(rule.id, &out);
        if (r != gmpi::RESULT_OK) {
            if (isRequired)
                check.fail(std::string("queryInterface(") + rule.name + ") answered " + std::to_string(r) +
                           " (expected RESULT_OK: a host drives this kind through it)");
            // The untouched marker is not null either, so a refusal that never wrote the
            // out-pointer fails here as well.
            if (out != nullptr)
                check.fail(std::string("queryInterface(") + rule.name +
                           ") refused but did not clear the out-pointer (expected null)");
            continue;
        }
        if (out == nullptr || out == notCleared) {
            check.fail(std::string("queryInterface(") + rule.name +
                       ") answered RESULT_OK without writing the interface");
            continue;
        }
        auto* face = static_cast<gmpi::IMpUnknown*>(out);
        // Held: the creator's reference, one per face still held (this one included), this addRef.
        const auto expected = static_cast<int32_t>(faces.size()) + 3;
        n = face->addRef();
        if (n != expected)
            check.fail(std::string("after queryInterface(") + rule.name + "), addRef answered " + std::to_string(n) +
                       " (expected " + std::to_string(expected) +
                       ": one for the creator, one per reference handed out by queries, one for this addRef)");
        face->release();
        void* back = notCleared;
        // The comparison with identity runs even when the query fails, so a refused or mismatched
        // answer fails the same way.
        if (face->queryInterface(gmpi::MP_IID_UNKNOWN, &back) != gmpi::RESULT_OK || back != identity) {
            check.fail(std::string("queryInterface(IMpUnknown) on the ") + rule.name +
                       " face does not give the object's identity (expected the same pointer from every face)");
        }
        if (back != nullptr && back != notCleared) static_cast<gmpi::IMpUnknown*>(back)->release();
        // The reference from this query stays held until the final release loop. That is what
        // raises each later expected count by one.
        faces.emplace_back(rule, face);
    }

    std::vector<FaceRule> refusedAll = refused;
    // Every face in all adds a near miss of its identifier, whether or not the object accepted
    // that face.
    for (const FaceRule& rule : all) refusedAll.push_back({nearMiss(rule.id), "a near miss of the face identifiers"});
    refusedAll.push_back({{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}, "an unknown identifier"});
    for (const FaceRule& rule : refusedAll) {
        void* out = notCleared;
        const int32_t r = instance->queryInterface(rule.id, &out);
        if (r == gmpi::RESULT_OK) {
            check.fail("queryInterface(" + guidText(rule.id) + ", " + rule.name +
                       ") answered RESULT_OK (expected RESULT_UNSUPPORTED)");
            // A wrongly accepted query still handed out a reference. It is released so the final
            // count judges only the held faces.
            if (out != nullptr && out != notCleared) static_cast<gmpi::IMpUnknown*>(out)->release();
            continue;
        }
        if (r != gmpi::RESULT_UNSUPPORTED)
            check.fail("queryInterface(" + guidText(rule.id) + ", " + rule.name + ") answered " + std::to_string(r) +
                       " (expected RESULT_UNSUPPORTED)");
        if (out != nullptr)
            check.fail("queryInterface(" + guidText(rule.id) + ", " + rule.name +
                       ") refused but left the out-pointer as it was (expected null)");
    }

    // Every face answers alike: what one face gives, each gives.
    for (const auto& [from, face] : faces) {
        // Each face is also asked for itself, so a face that cannot return its own identifier is
        // reported as refusing itself.
        for (const auto& [to, unused] : faces) {
            (void)unused;
            void* out = nullptr;
            if (face->queryInterface(to.id, &out) != gmpi::RESULT_OK || out == nullptr) {
                check.fail(std::string("the ") + from.name + " face refuses " + to.name +
                           ", which the object answers (expected every face to answer alike)");
                continue;
            }
            static_cast<gmpi::IMpUnknown*>(out)->release();
        }
    }
    for (const auto& [rule, face] : faces) {
        (void)rule;
        face->release();
    }
    // With every face released, only the creator's reference should remain, so addRef answers 2
    // again. Any query or cross-query whose reference was never matched by a release shows up
    // here.
    n = instance->addRef();
    if (n != 2)
        check.fail("after every query's reference was released, addRef answered " + std::to_string(n) +
                   " (expected 2)");
    instance->release();
}

}  // namespace kvxhost::validate
