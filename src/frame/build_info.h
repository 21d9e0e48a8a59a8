/* Build date and time, as "Mar 11 2004" and "07:11:09". */
#pragma once

// The build system passes TJ_BUILD_DATE and TJ_BUILD_TIME when
// SOURCE_DATE_EPOCH is set, so reproducible builds carry a fixed stamp.
#ifdef TJ_BUILD_DATE
inline constexpr char kBuildDate[] = TJ_BUILD_DATE;
inline constexpr char kBuildTime[] = TJ_BUILD_TIME;
#else
inline constexpr char kBuildDate[] = __DATE__;
inline constexpr char kBuildTime[] = __TIME__;
#endif
