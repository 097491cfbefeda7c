#pragma once
// The one version of the Linux programs (orv, orv-modem, orv-trace,
// orv-gang): the project's version and the commit it was built from, as
// "1.4.0 (c90df15)", or "1.4.0" when the tree is not a git checkout.
namespace version {
const char* text();
}
