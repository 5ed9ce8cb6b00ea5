/*
 * Lets the port name, baud rate and parity of a driver be read and changed; the driver must
 * implement all of these. Data bits, stop bits and flow control have default bodies instead, which
 * report 8, 1 and 0 as fixed and ignore what is set.
 */
#pragma once

#include "InterfaceShape.h"
#include "SerXInterface.h"

class BasicStringInterface;

// The host's view of a driver's serial settings, reached through queryAbstraction.
class SerialPortParams2Interface {
public:
    YORL_INTERFACE_DESTRUCTOR(SerialPortParams2Interface)

    virtual void portName(BasicStringInterface& name) const = 0;
    virtual void setPortName(const char* name) = 0;
    virtual unsigned int baudRate() const = 0;
    virtual void setBaudRate(unsigned int baudRate) = 0;
    virtual bool isBaudRateFixed() const = 0;
    virtual SerXInterface::Parity parity() const = 0;
    virtual void setParity(const SerXInterface::Parity& parity) = 0;
    virtual bool isParityFixed() const = 0;

    // A driver that overrides one of these getters needs to override the matching setter and fixed
    // query too, or the three will disagree.
    virtual int dataBits() const { return 8; }
    virtual void setDataBits(const int& /*dataBits*/) {}
    virtual bool isDataBitsFixed() { return true; }
    virtual int stopBits() const { return 1; }
    virtual void setStopBits(const int& /*stopBits*/) {}
    virtual bool isStopBitsFixed() { return true; }
    virtual int flowControl() const { return 0; }
    virtual void setFlowControl(const int& /*flowControl*/) {}
    virtual bool isFlowControlFixed() { return true; }
};

// The identifier under which queryAbstraction offers this interface.
inline constexpr const char kSerialPortParams2InterfaceName[] =
    "com.bisque.TheSkyX.SerialPortParams2Interface/1.0";
