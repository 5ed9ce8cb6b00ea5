#pragma once

// How long the plug-in waits for each byte of a reply it awaits from the roof controller: the
// controller's transport waits by it, and the result codes' meanings tell the person of it.
inline constexpr int kReplyTimeoutMs = 5000;
