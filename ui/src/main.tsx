import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { App } from "./shell/App";
import { overlayLayer } from "./components/overlayLayer";

const root = document.getElementById("root");
if (root) {
  overlayLayer();
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
