#pragma once
// The makers of the client managers a site connection holds beside its own (the site, security
// and domain managers, which the site connection makes itself). The site connection finds them in
// its process-wide factory table; whoever builds on both installs them there before connecting:
// the SDK's services, the tools and the tests over the simulated site.

#include "clientcommon/site/KWSiteConnection.h"

namespace kw {

// The maker of one kind of manager of this folder; empty for the site connection's own kinds.
TKWSiteManagerFactory SiteManagerFactory(TKWSiteManagerKind AKind);

// Puts every maker of SiteManagerFactory into the site connection's factory table, once a process
// (a later call changes nothing, so a maker a test sets afterwards stays).
void InstallSiteManagerFactories();

}  // namespace kw
