#pragma once

#include <string>
#include <vector>

namespace yorl {

// A serial device a user can choose as the roof controller's port.
struct SerialDevice {
    std::string path;    // /dev/serial/by-id/usb-FTDI_..., /dev/ttyUSB0, /dev/cu.usbserial-1, COM3
    std::string target;  // for a stable name, the device it leads to; else empty
    std::string description;  // the system's name for the device, where it gives one
};

// The serial devices of this machine, stable names first: on Linux the links in
// /dev/serial/by-id with their targets, then ttyUSB*, ttyACM* and those ttyS* that a UART
// answers for; on macOS the /dev/cu.* devices; on Windows the COM ports the system has
// (SERIALCOMM in the registry's hardware map), in the order of their numbers, with the names
// its device manager gives them ("USB Serial Port (COM3)").
std::vector<SerialDevice> listSerialDevices();

}  // namespace yorl
