// The frame count of an AVI clip, read from its main header. Both window
// backends need it: the animation control plays a range of frames.
#pragma once

#include <cstddef>

namespace platform {

// 'avih' dwTotalFrames inside the 'hdrl' list. Returns 0 for data that is not
// a RIFF AVI or has no main header in bounds.
int AviFrameCount(const unsigned char* data, size_t size);

}  // namespace platform
