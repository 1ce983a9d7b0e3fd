// The step record of the mail protocol jobs.
#include "mailserver/retrieval/eml_op.h"

CEmlOp::CEmlOp(int32_t opVerb, int32_t success, int32_t failure, int32_t opParameter,
               int32_t opAction, const char* first, const char* second, const char* third)
    : successStep(success),
      failureStep(failure),
      parameter(opParameter),
      action(opAction),
      text(first),
      text2(second),
      text3(third) {
  verb = opVerb;
}
