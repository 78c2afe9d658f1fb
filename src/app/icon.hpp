/*
 * The application icon's pixels: a 32 by 32 image, four bytes per pixel.
 */
#pragma once

namespace vostrel::app {

inline constexpr int kIconSize = 32;
extern const unsigned char kIconRgba[kIconSize * kIconSize * 4];

}  // namespace vostrel::app
