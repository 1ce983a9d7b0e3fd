// CDelivery: one target of an outbound e-mail. See smtp_delivery.h.
#include "mailserver/smtp/smtp_delivery.h"

CDelivery::CDelivery(const char* deliveryKind, int32_t attempts) : mxAttempts(attempts), kind(deliveryKind) {}

CDelivery::~CDelivery() = default;
