#pragma once

#include <string>

namespace testsupport {

// An image made by Pillow (platform/imaging/testdata/images.py under
// $TEST_PYTHON): "png", "jpeg", "gif" or "webp" of `width` × `height`, red
// on the left and blue on the right; "phone", a sideways JPEG with GPS
// metadata; "huge-png", a small PNG declaring 100,000 × 100,000 pixels.
// Fails the test and returns nothing when the maker fails.
std::string MakeImage(const std::string& kind, int width = 0, int height = 0);

}  // namespace testsupport
