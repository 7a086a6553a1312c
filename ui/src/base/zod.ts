// Zod as the page uses it, ours and the MCP client's schemas alike (one copy of the library).
// The page's Content-Security-Policy allows no eval: zod's probe for `new Function` is refused
// and, although zod catches the throw, reported as a policy violation. Without its compiled fast
// path zod checks the same; the probe is left out before any schema is used.

import { z } from "zod";

z.config({ jitless: true });

export { z };
