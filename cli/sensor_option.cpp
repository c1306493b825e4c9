/*
 * Parses NAME=HOST[:PORT], given to --sensor or --live, into a SensorAddress. The name is checked
 * and must not be taken already. The port defaults to kDevicePort, and the host must be a dotted
 * IPv4 address.
 */
#include "cli/sensor_option.h"

#include "device/protocol.h"
#include "platform/socket_layer.h"
#include "record/record_naming.h"

SensorAddress sensorOption(CommandLine &line, const char *option, const std::string &value,
                           const std::vector<SensorAddress> &taken) {
  SensorAddress sensor;
  const size_t equals = value.find('=');
  sensor.name = value.substr(0, equals == std::string::npos ? 0 : equals);
  if (!isSensorName(sensor.name))
    usageError(line, "%s takes NAME=HOST[:PORT], NAME of letters, digits, '_', '-' and '.', not '%s'", option,
               value.c_str());
  for (const SensorAddress &other : taken)
    if (other.name == sensor.name) usageError(line, "%s %s is named twice", option, sensor.name.c_str());
  std::string host = value.substr(equals + 1);
  sensor.port = kDevicePort;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    sensor.port = (int)wholeNumber(line, option, host.substr(colon + 1).c_str(), 1, 65535);
    // The port text is cut off, so only the address is checked below.
    host.resize(colon);
  }
  // inet_addr returns INADDR_NONE both for bad text and for the broadcast address, so that one
  // address is let through by name.
  if (inet_addr(host.c_str()) == INADDR_NONE && host != "255.255.255.255")
    usageError(line, "%s %s: a dotted IPv4 address is needed, not '%s'", option, sensor.name.c_str(), host.c_str());
  sensor.address = host;
  return sensor;
}
