/*
 * Storage for the four process-wide XML switches; each starts true.
 */
#include "framework/xml/XmlFlags.h"

namespace zenolo {

std::atomic<bool> XmlValidationFlag{true};
std::atomic<bool> XmlFollowSourceFlag{true};
std::atomic<bool> XmlExpandPathFlag{true};
std::atomic<bool> XmlContractPathFlag{true};

} // namespace zenolo
