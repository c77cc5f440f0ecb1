/*
 * Maps an interface identifier to the kind of proxy that stands for it by a linear search of a
 * fixed table. Several identifiers share one kind (both factory versions, all four graphics
 * versions, both second-generation GUI faces), so proxies of a kind serve every version of its
 * interface. An identifier found nowhere gives kindCount.
 */
#include "Kinds.h"

#include "InterfaceIds.h"

namespace kvxbridge {

namespace {

// Objects reached only through a create call (brushes, paths, bitmaps...) have no
// identifier: their kind comes with the call that made them.
struct Entry {
    // The identifier compared against the one asked for.
    gmpi::MpGuid iid;
    // The proxy kind returned for that identifier.
    Kind kind;
};

// Searched front to back; the first equal identifier decides the kind.
const Entry entries[] = {
    {gmpi::MP_IID_UNKNOWN, kindUnknown},
    {gmpi::MP_IID_FACTORY, kindFactory},
    {gmpi::MP_IID_FACTORY2, kindFactory},
    {gmpi::MP_IID_PLUGIN, kindPlugin},
    {gmpi::MP_IID_PLUGIN2, kindPlugin2},
    {gmpi::MP_IID_LEGACY_INITIALIZATION, kindLegacyInitialization},
    {gmpi::MP_IID_USER_INTERFACE2, kindUserInterface2},
    {gmpi::MP_IID_USER_INTERFACE2B, kindUserInterface2},
    {gmpi::MP_IID_USER_INTERFACE, kindUserInterface},
    {gmpi::MP_IID_GRAPHICS, kindGraphics},
    {gmpi::MP_IID_GRAPHICS2, kindGraphics},
    {gmpi::MP_IID_GRAPHICS3, kindGraphics},
    {gmpi::MP_IID_GRAPHICS4, kindGraphics},
    {gmpi::MP_IID_COMPLETION_CALLBACK, kindCompletionCallback},
    {gmpi::MP_IID_STRING, kindString},
    {gmpi::MP_IID_PROCESSOR_HOST, kindProcessorHost},
    {gmpi::MP_IID_PROCESSOR_HOST2, kindProcessorHost2},
    {gmpi::MP_IID_GUI_HOST, kindGuiHost},
    {gmpi::MP_IID_GUI_HOST2, kindGuiHost2},
    {gmpi::MP_IID_GRAPHICS_HOST, kindGraphicsHost},
    {gmpi::MP_IID_DRAWING_CONTEXT, kindDrawingContext},
    {gmpi::MP_IID_CONTEXT_ITEM_SINK, kindContextItemSink},
};

}  // namespace

Kind kindOfInterface(const gmpi::MpGuid& iid) noexcept {
    for (const Entry& entry : entries)
        if (entry.iid == iid) return entry.kind;
    // kindCount marks an identifier that no kind carries.
    return kindCount;
}

}  // namespace kvxbridge
