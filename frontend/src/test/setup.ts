import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Without test globals Testing Library cannot unmount on its own; every test starts with an empty page.
afterEach(() => {
  cleanup();
  window.history.replaceState(null, "", "/");
});
