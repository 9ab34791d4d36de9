// The maker's curated catalog: one card per item, installed ones marked.
import { Check, Download, LoaderCircle, Sparkles } from "lucide-react";
import type { CatalogItem } from "../../model/types";
import { DEFAULT_GRADIENT } from "../../ui/format";
import type { MainShell } from "../main/shell";
import { installCatalogItem } from "./flows";

export function catalogGradient(item: Pick<CatalogItem, "shader" | "scene">): string {
  if (item.shader) {
    const s = item.shader;
    return `linear-gradient(135deg, ${s.colorC} 0%, ${s.colorA} 55%, ${s.colorB} 100%)`;
  }
  if (item.scene) {
    const s = item.scene;
    return `linear-gradient(135deg, ${s.backgroundColorA} 0%, ${s.backgroundColorB} 100%)`;
  }
  return DEFAULT_GRADIENT;
}

export function CatalogTab({ shell }: { shell: MainShell }) {
  const { library, t, isEn, busy } = shell;
  if (library.catalogLoading && library.catalogItems.length === 0) {
    return (
      <div className="panel spinner-panel" role="status">
        <LoaderCircle size={26} className="kr-spin" aria-hidden="true" />
        {isEn ? "Loading curated online wallpapers..." : "正在加载云端精选壁纸库…"}
      </div>
    );
  }
  const installed = new Set(shell.config.wallpapers.map((w) => w.id));
  return (
    <div className="wp-grid">
      {library.catalogItems.map((item) => {
        const have = installed.has(item.id);
        return (
          <article key={item.id} className="wp-card catalog-card">
            <div className="wp-card-picture catalog-picture" style={{ background: catalogGradient(item) }}>
              <Sparkles size={28} aria-hidden="true" />
              <span className="wp-badges">
                <span className="wp-badge">{item.resolution}</span>
              </span>
            </div>
            <div className="wp-card-body">
              <div className="wp-title-row">
                <span className="wp-title" title={isEn ? item.titleEn : item.title}>
                  {isEn ? item.titleEn || item.title : item.title}
                </span>
                <span className="pill">{item.author}</span>
              </div>
              <p className="catalog-desc">{isEn ? item.descriptionEn || item.description : item.description}</p>
              <button
                type="button"
                className={`btn wide${have ? "" : " primary"}`}
                disabled={have || busy}
                onClick={() => void installCatalogItem(shell, item)}
              >
                {have ? <Check size={15} /> : <Download size={15} />}
                {have ? t.library.catalogInstalledBtn : t.library.catalogInstallBtn}
              </button>
            </div>
          </article>
        );
      })}
    </div>
  );
}
