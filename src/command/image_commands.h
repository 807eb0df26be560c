#pragma once

#include <string>

#include "command/device.h"
#include "command/envelope.h"

// The single-step firmware image commands of read code 7: image session read and write,
// flash erase, data write and read, activation. Stateless; thread-safe.
namespace kelp::command {

// Registers the six single-step methods on `d`.
void ServeImageCommands(EnvelopeDispatcher& d, Device& dev);

// "session"/"read": {"session": mode}, "session" 0 when the exchange failed.
std::string ImageSessionRead(Device& dev, const std::string& body);
// "session"/"write": body {"session"}.
std::string ImageSessionWrite(Device& dev, const std::string& body);
// "erase"/"write": body {"address", "length"}.
std::string ImageEraseWrite(Device& dev, const std::string& body);
// "data"/"write": body {"address", "length", "offset", "data": [bytes]}.
std::string ImageDataWrite(Device& dev, const std::string& body);
// "data"/"read": body {"address", "length", "offset"}; replies {"data": [bytes]}.
std::string ImageDataRead(Device& dev, const std::string& body);
// "active"/"write": body {"address", "length", "crc"}; the CRC is passed on unchanged.
std::string ImageActiveWrite(Device& dev, const std::string& body);

}  // namespace kelp::command
