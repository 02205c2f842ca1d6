#include "modbus_driver/CModbusDriver.h"
