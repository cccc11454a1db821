#pragma once
// Who the application is: the names the desktop, the window and the front end see.
#include <string_view>

namespace wavelark::identity {

inline constexpr std::string_view kProductName = "Wavelark";
inline constexpr std::string_view kVersion = "0.1.8";
inline constexpr std::string_view kIdentifier = "com.wavelark.desktop";
inline constexpr std::string_view kPackageName = "wavelark";

}  // namespace wavelark::identity
