// The Boost settings a program must share with the libraries it links.
// Archived times carry nanoseconds, so the libraries build Boost.DateTime's
// ptime with nanosecond resolution; a program built with Boost's default
// would lay ptime out differently and misread every time it exchanges with
// them. Every installed header that includes Boost includes this first.
#ifndef QLCORE_QLBOOSTCONFIG_H
#define QLCORE_QLBOOSTCONFIG_H

#ifndef BOOST_DATE_TIME_POSIX_TIME_STD_CONFIG
// Too late to choose the layout when Boost.DateTime is already in.
#ifdef POSIX_TIME_CONFIG_HPP___
#error \
    "Boost.DateTime was included without BOOST_DATE_TIME_POSIX_TIME_STD_CONFIG, which the Quellora libraries are built with: define BOOST_DATE_TIME_POSIX_TIME_STD_CONFIG for the whole program, or include the Quellora headers before Boost's"
#endif
#define BOOST_DATE_TIME_POSIX_TIME_STD_CONFIG
#endif

#endif
