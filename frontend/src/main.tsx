import "./ui/styles.css";
import { boot } from "./boot";

boot(document.getElementById("root")!, window.location.search);
