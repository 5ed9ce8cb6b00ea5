#pragma once

namespace yorl {

// The status page, whole: its style and script are inside it, so that it needs nothing from the
// internet.
extern const char kStatusPage[];

}  // namespace yorl
