# Replays a corpus with its transcripts twice, in two processes, and fails
# unless the two agree to the byte (a transcript that held an address would
# not) and together show every kind of call that a comparison of two builds
# rests on: cmake -DREPLAY=... -DCORPUS=... -DOUT=... -P transcripts_repeat.cmake
file(REMOVE_RECURSE ${OUT})
foreach(round first second)
  execute_process(COMMAND ${REPLAY} --log ${OUT}/${round} ${CORPUS} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the replay with transcripts failed: ${failed}")
  endif()
endforeach()

set(unseen "\nprint \"" "\nkey: " "\nread " "\nwrite " "\nlink new " "\nrename "
           "\nflush directory " "\nstatus 0\n" "\nstatus 1\n" "\nafter ")
file(GLOB inputs RELATIVE ${CORPUS} ${CORPUS}/*)
foreach(input IN LISTS inputs)
  file(READ ${OUT}/first/${input} first)
  file(READ ${OUT}/second/${input} second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "the transcript of ${input} differs between two replays")
  endif()
  foreach(word IN LISTS unseen)
    string(FIND "${first}" "${word}" at)
    if(NOT at EQUAL -1)
      list(REMOVE_ITEM unseen "${word}")
    endif()
  endforeach()
endforeach()
if(unseen)
  message(FATAL_ERROR "no transcript holds: ${unseen}")
endif()
