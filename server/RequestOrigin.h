// Which site a POST comes from: a browser names the page's origin in "Origin" (or, without it, the
// page's address in "Referer"), and the cookie goes along whatever that site is.
#pragma once

// True when the request comes from a page of the origin it was sent to: the scheme of this
// connection with the host and port of its "Host" header (the scheme's port when none is named).
// "Origin" decides when present; otherwise "Referer" does; a request naming neither comes from no
// page and passes. Any value that cannot be read as an origin is another one.
bool FromOwnOrigin(const char* pOrigin, const char* pReferer, const char* pHost, bool bHttps);
