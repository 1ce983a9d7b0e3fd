// Test helper: the app test binary doubles as the program that the service host's
// end-to-end test installs and starts. With kServiceHostChildVariable set to "host" the
// binary runs as that program before the first test and ends
// (service_host_test_child_test_support.cpp):
// it installs the signal handling, hands a CStubServiceTarget named after the service it
// was started for to the real service host, and appends every control it gets, as a
// number and a blank, to the file kServiceHostChildLogVariable names.
#ifndef SHARED_APP_SERVICE_TESTING_SERVICE_HOST_TEST_CHILD_H
#define SHARED_APP_SERVICE_TESTING_SERVICE_HOST_TEST_CHILD_H

inline constexpr char kServiceHostChildVariable[] = "QZV_SERVICE_HOST_CHILD";
inline constexpr char kServiceHostChildLogVariable[] = "QZV_SERVICE_HOST_CHILD_LOG";

#endif  // SHARED_APP_SERVICE_TESTING_SERVICE_HOST_TEST_CHILD_H
