/*
 * Builds in-memory skin images, registers them with a GraphicsHarness's host files and drawing
 * factory, and reads back what the recording graphics and the GUI host saw. addSkin stores both
 * the resource entry and the decoded image, so it has to run before a control asks for that name.
 * drawnBitmaps splits the flat numbers of each drawBitmap call into named parts, and the four
 * *Sent helpers convert the pin values the host recorded, in order.
 */
#include "SkinImages.h"

namespace kvx_test {

kvxhost::FakeImage solidImage(uint32_t width, uint32_t height, std::array<uint8_t, 4> pixel, int32_t pixelFormat) {
    kvxhost::FakeImage image{width, height, pixelFormat, {}, std::nullopt};
    // Four bytes per pixel. width is widened to size_t before the multiply, so 65536 x 65536 does
    // not wrap as a 32-bit product would.
    image.pixels.reserve(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
        image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
    return image;
}

void addSkin(GraphicsHarness& h, const std::string& name, kvxhost::FakeImage image,
             const std::optional<std::string>& metadata, std::string metadataName) {
    h.guiHost.files.addResource(name, "Image", "/skins/" + name);
    h.graphics.images["/skins/" + name] = std::move(image);
    if (!metadata) return;
    // The default metadata name swaps the extension: "knob.png" becomes "knob.txt". With no '.',
    // rfind gives npos, substr keeps the whole name, and "knob" becomes "knob.txt".
    if (metadataName.empty()) metadataName = name.substr(0, name.rfind('.')) + ".txt";
    h.guiHost.files.addResource(metadataName, "ImageMeta", "/skins/" + metadataName);
    h.guiHost.files.files["/skins/" + metadataName] = kvxhost::HostFiles::Content{*metadata, std::nullopt};
}

std::vector<int32_t> loadedBitmaps(const kvxhost::RecordingGraphics& graphics) {
    std::vector<int32_t> ids;
    // The bitmap id is the call's last recorded object. A call with no objects is listed as 0, so
    // there is one entry per loadImageFile call.
    for (const auto& c : graphics.callsOf("loadImageFile")) ids.push_back(c.objects.empty() ? 0 : c.objects.back());
    return ids;
}

std::vector<DrawnBitmap> drawnBitmaps(const std::vector<kvxhost::GfxCall>& calls) {
    std::vector<DrawnBitmap> drawn;
    for (const auto& c : calls) {
        // Calls with fewer than nine numbers are skipped. Numbers 0–3 are the destination, 4 the
        // opacity and 5–8 the source.
        if (c.op != "drawBitmap" || c.numbers.size() < 9) continue;
        drawn.push_back({{c.numbers.begin(), c.numbers.begin() + 4},
                         c.numbers[4],
                         {c.numbers.begin() + 5, c.numbers.begin() + 9},
                         c.ints.empty() ? 0 : c.ints[0],
                         c.objects.empty() ? 0 : c.objects[0]});
    }
    return drawn;
}

std::vector<float> floatsSent(const GraphicsHarness& h, int32_t pin) {
    std::vector<float> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asFloat());
    return out;
}
std::vector<int32_t> intsSent(const GraphicsHarness& h, int32_t pin) {
    std::vector<int32_t> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asInt());
    return out;
}
std::vector<bool> boolsSent(const GraphicsHarness& h, int32_t pin) {
    std::vector<bool> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asBool());
    return out;
}
std::vector<std::u16string> textsSent(const GraphicsHarness& h, int32_t pin) {
    std::vector<std::u16string> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asText());
    return out;
}

}  // namespace kvx_test
