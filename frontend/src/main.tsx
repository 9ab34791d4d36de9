import "./ui/styles.css";
import { boot } from "./boot";
import { installPreviewRenderer } from "./render/previews";

installPreviewRenderer();

boot(document.getElementById("root")!, window.location.search);
