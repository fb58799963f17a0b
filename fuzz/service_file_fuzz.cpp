// The service file reader on any bytes: what it takes from an Exec line, written back as a
// service file, reads as the same arguments again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "opc/opc_register.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto args = opc::ServiceFileArguments(bytes);
    if (!args)
        return 0;
    std::string written;
    try {
        written = opc::ServiceFileText("org.vorn.Com.C1", u"/opt/vorn/VornOPCServer", *args);
    } catch (const opc::ERegistrationError&) {
        return 0;  // an argument with a carriage return, which no service file can hold
    }
    const auto again = opc::ServiceFileArguments(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *args);
    return 0;
}
