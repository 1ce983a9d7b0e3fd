# The seconds each ctest test took in a cold `make test` on two processors (CCACHE_DISABLE,
# JOBS=2). ctest starts the costliest tests first, but a fresh clone has no timings of its
# own yet (Testing/Temporary/CTestCostData.txt) and would start them in the order of
# declaration: the archive index's binary, declared last, then ran alone for minutes at
# the end. With these costs the long binaries and shards start first and the short ones
# fill the gaps. A test not listed here costs 1; refresh the figures when a binary's time
# changes a lot (ctest prints each test's time).
set(QZV_TEST_COSTS
  mailserver_application_shard_2 344
  mailserver_application_shard_6 331
  archiveindex_shard_0           110
  archiveindex_shard_1           110
  archiveindex_shard_2           110
  mailserver_application_shard_5 203
  mailserver_application_shard_0 185
  mailserver_application_shard_7 174
  mailserver_application_shard_3 158
  mailserver_application_shard_1 131
  mailserver_application_shard_4 129
  shared_stores                  124
  shared_web                     119
  mailserver_smtp                90
  mailserver_retrieval           81
  shared_storage                 75
  mailserver_archive             72
  shared_users                   64
  shared_email                   52
  mailserver_app                 48
  shared_base_shard_0            47
  mailserver_security            44
  shared_application             36
  shared_net                     32
  mailserver_spam                30
  mailserver_webapps             29
  shared_base_shard_1            20
  shared_platform                13
  mailserver_exchange            12
  shared_reports                 12
  shared_base_shard_2            11
  shared_app                     4
  layering                       2
)

function(qzv_test_costs)
  set(costs ${QZV_TEST_COSTS})
  while(costs)
    list(POP_FRONT costs name seconds)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${seconds})
    endif()
  endwhile()
endfunction()
