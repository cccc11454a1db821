// The overlay page: one self-contained HTML document (inline script and style) that the program
// serves from memory at "/" of the overlay server, so it loads nothing but the media it plays.
import { defineConfig, type Plugin } from "vite";

function inlineEverything(): Plugin {
  return {
    name: "wavelark-overlay-inline",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") throw new Error("overlay: index.html missing from the bundle");
      let html = String(page.source);
      for (const [name, file] of Object.entries(bundle)) {
        if (file.type === "chunk") {
          const tag = new RegExp(`<script[^>]*src="[^"]*${file.fileName.replace(/[.]/g, "\\.")}"[^>]*></script>`);
          const code = file.code.replace(/<\/(script)/gi, "<\\/$1");
          if (!tag.test(html)) throw new Error(`overlay: no tag for ${file.fileName}`);
          html = html.replace(tag, () => `<script type="module">${code}</script>`);
          delete bundle[name];
        } else if (file.fileName.endsWith(".css")) {
          const tag = new RegExp(`<link[^>]*href="[^"]*${file.fileName.replace(/[.]/g, "\\.")}"[^>]*>`);
          if (!tag.test(html)) throw new Error(`overlay: no tag for ${file.fileName}`);
          html = html.replace(tag, () => `<style>${String(file.source)}</style>`);
          delete bundle[name];
        }
      }
      if (/<(script|link)[^>]*(src|href)=/i.test(html)) throw new Error("overlay: the page still loads a file");
      page.source = html;
    },
  };
}

export default defineConfig({
  root: "overlay",
  base: "/",
  plugins: [inlineEverything()],
  build: {
    outDir: "../dist-overlay",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    target: "es2020",
  },
});
