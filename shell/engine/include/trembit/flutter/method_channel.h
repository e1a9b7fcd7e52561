#pragma once
// A method channel the shell only sends on, with the standard method codec.
#include <trembit/flutter/engine_api.h>

#include <string>
#include <string_view>

namespace trembit::flutter {

class MethodChannel {
 public:
  MethodChannel(FlutterDesktopMessengerRef messenger, std::string name)
      : messenger_(messenger), name_(std::move(name)) {}

  // Sends a call with a null argument and asks for no reply.
  void InvokeMethodWithoutArguments(std::string_view method) const;

 private:
  FlutterDesktopMessengerRef messenger_;
  std::string name_;
};

}  // namespace trembit::flutter
