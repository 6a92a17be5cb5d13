// The binding of synthesis to credential custody: the operational-key
// protocol's custody (the accounts "synth-spool" and "scene-read-journal")
// and the hosted speech key source (the account "gemini"), both over the
// credentials layer, which opens the store at ZARNU_CUSTODY_PATH (else the
// user's default store) afresh on every call. Stateless; safe from several
// threads.
#ifndef SYNTH_CUSTODYBINDING_H_
#define SYNTH_CUSTODYBINDING_H_

#include "synth/hosted.h"
#include "synth/keys.h"

namespace synth {

// Key protocol custody: credentials' Resolve, SetKey and StorePath; absent
// is custody's "custody: credential absent".
KeyCustody CredentialsKeyCustody();

// Runs work with the provider's key when the provider's account is the one
// asked for (credentials' WithProviderAPIKey, which wipes the key after).
CustodyKeyFunc CredentialsKeyFunc();

// Missing: "custody: credential absent" or "account not defined";
// unavailable: a custody store-unavailable error.
CustodyFailureKinds CredentialsFailureKinds();

// hosted with its custody-backed key source bound to the credentials layer.
Hosted WithCredentials(Hosted hosted);

}  // namespace synth

#endif  // SYNTH_CUSTODYBINDING_H_
