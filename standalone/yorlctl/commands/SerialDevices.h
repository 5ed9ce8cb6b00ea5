#pragma once

#include <string>
#include <vector>

namespace yorl {

// A serial device a user can choose as the roof controller's port.
struct SerialDevice {
    std::string path;    // /dev/serial/by-id/usb-FTDI_..., /dev/ttyUSB0, /dev/cu.usbserial-1
    std::string target;  // for a stable name, the device it leads to; else empty
};

// The serial devices of this machine, stable names first: on Linux the links in
// /dev/serial/by-id with their targets, then ttyUSB*, ttyACM* and those ttyS* that a UART
// answers for; on macOS the /dev/cu.* devices.
std::vector<SerialDevice> listSerialDevices();

}  // namespace yorl
