# The mailbox races (three readers, or IMAP on two mailbox forms, each beside 2,000 deliveries)
# end on their own within a minute of their last message accepted; a hung reader is stopped here
# rather than at ctest's default of 25 minutes.
foreach(name test_mailbox_readers_race test_dovecot_imap)
  if(TEST interop.${name})
    set_tests_properties(interop.${name} PROPERTIES TIMEOUT 300)
  endif()
endforeach()
