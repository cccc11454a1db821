import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { App } from "./App";

describe("App", () => {
  it("mounts with the product name and the logo", () => {
    const { container } = render(<App />);
    expect(screen.getByText("Wavelark")).toBeTruthy();
    expect(container.querySelector('img[src="/logo.svg"]')).not.toBeNull();
  });
});
