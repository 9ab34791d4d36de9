// The creative studio: a live 16:9 preview drawn by the wallpaper stage and
// the controls of a scene or shader work, saved into the library (and set as
// the wallpaper), exported as a package or captured as a snapshot. Edits stay
// in the view until saved.
import { Brush as BrushIcon, Check, Eraser, Image as ImageIcon, Save, Sparkles, Wand2 } from "lucide-react";
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { CommandClient, detectPlatform, errorText } from "../../bridge/commands";
import { hasDesktopBridge, openDialog, saveDialog } from "../../bridge/shell";
import { PARTICLE_LABELS, SHADER_PRESET_LABELS, WIDGET_POSITION_LABELS, stringsFor } from "../../locale";
import type {
  AudioSpectrum,
  NowPlaying,
  ParticleKind,
  SceneConfig,
  ShaderConfig,
  SystemStats,
  WallpaperItem,
  WidgetConfig,
  WidgetPosition,
} from "../../model/types";
import { captureStageSnapshot } from "../../render/previews";
import { WallpaperStage, type StageCanvas } from "../../render/WallpaperStage";
import { joinFolderPath } from "../../ui/format";
import { Toggle } from "../../ui/Toggle";
import {
  MAX_REGIONS,
  MOTION_EFFECTS,
  PRESET_ORDER,
  applyBrush,
  defaultPhotoMotion,
  effectColour,
  initialWork,
  pointInBox,
  previewItem,
  saveRequest,
  snapshotBaseName,
  withCountdownToggled,
  withCustomGlsl,
  withPreset,
  withRegions,
  type Brush,
  type StudioWork,
} from "./model";
import "./studio.css";

const t = stringsFor("zh").studio;
const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "bmp"];
const PARTICLE_ORDER: readonly ParticleKind[] = ["none", "snow", "rain", "fireflies", "stars", "sakura", "embers"];
const POSITION_ORDER: readonly WidgetPosition[] = ["center", "topLeft", "topRight", "bottomLeft", "bottomRight"];
const WIDGET_TOGGLES: ReadonlyArray<[keyof WidgetConfig, string]> = [
  ["showClock", t.widgetClock],
  ["showDate", t.widgetDate],
  ["showSpectrum", t.widgetSpectrum],
  ["showCountdown", t.widgetCountdown],
  ["showSystemStats", t.widgetSystemStats],
  ["showMediaCard", t.widgetMediaCard],
];

export interface StudioViewProps {
  initialItem: WallpaperItem | null;
  spectrum: (AudioSpectrum & { active?: boolean }) | null;
  sysStats: SystemStats | null;
  mediaInfo: NowPlaying | null;
  defaultWallpaperDir: string;
  exportsDir: string;
  snapshotsDir: string;
  onToast: (text: string, error?: boolean) => void;
  onSaved: (item: WallpaperItem, apply: boolean) => Promise<void> | void;
}

/** The stage's canvas drawn afresh and scaled into 480 × 270, as a PNG data URL; nothing on any failure. */
export function studioThumbnail(canvas: StageCanvas | null): string | undefined {
  if (!canvas || !(canvas.width > 0 && canvas.height > 0)) return undefined;
  try {
    canvas.__krRenderNow?.();
    const out = document.createElement("canvas");
    out.width = 480;
    out.height = 270;
    const ctx = out.getContext("2d");
    if (!ctx) return undefined;
    ctx.drawImage(canvas, 0, 0, 480, 270);
    return out.toDataURL("image/png");
  } catch {
    return undefined;
  }
}

function Panel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="studio-panel" aria-label={title}>
      <h3 className="studio-panel-title">{title}</h3>
      {children}
    </section>
  );
}

function Slider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  onChange: (value: number) => void;
}) {
  return (
    <label className="slider-row">
      <span className="slider-head">
        <span>{props.label}</span>
        <span className="slider-value">{props.shown}</span>
      </span>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
    </label>
  );
}

function TextField(props: { label: string; placeholder?: string; value: string; onChange: (value: string) => void }) {
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      <input className="input" placeholder={props.placeholder} value={props.value} onChange={(e) => props.onChange(e.target.value)} />
    </label>
  );
}

function Colour({ label, value, onChange }: { label: string; value: string; onChange: (value: string) => void }) {
  return (
    <label className="studio-colour">
      <input type="color" value={value} onChange={(e) => onChange(e.target.value)} />
      <span>{label}</span>
    </label>
  );
}

function Switch({ label, on, onChange, title }: { label: string; on: boolean; onChange: () => void; title?: string }) {
  return (
    <div className="studio-switch-row">
      <span>{label}</span>
      <Toggle on={on} label={label} title={title} onChange={onChange} />
    </div>
  );
}

const percent = (v: number, by: number) => `${Math.round(v * by)}%`;
const times = (v: number, digits: number) => `${v.toFixed(digits)}x`;

export function StudioView(props: StudioViewProps) {
  const [work, setWork] = useState<StudioWork>(() => initialWork(props.initialItem));
  const [shaderMessage, setShaderMessage] = useState<string | null>(null);
  const [advanced, setAdvanced] = useState(false);
  const [saving, setSaving] = useState(false);
  const [paintMode, setPaintMode] = useState(false);
  const [brush, setBrush] = useState<Brush>("waterRipple");
  const [brushRadius, setBrushRadius] = useState(0.11);
  const painting = useRef(false);
  const stageRef = useRef<HTMLCanvasElement | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const addedAt = useMemo(() => new Date().toISOString(), []);
  const desktop = hasDesktopBridge();

  const { scene, shader, mode } = work;
  const motion = scene.photoMotion ?? defaultPhotoMotion();
  const regions = motion.regions;
  const item = useMemo(() => previewItem(work, addedAt), [work, addedAt]);
  const setScene = (change: (s: SceneConfig) => SceneConfig) => setWork((w) => ({ ...w, scene: change(w.scene) }));
  const sceneField = (change: Partial<SceneConfig>) => setScene((s) => ({ ...s, ...change }));
  const particles = (change: Partial<SceneConfig["particles"]>) =>
    setScene((s) => ({ ...s, particles: { ...s.particles, ...change } }));
  const widgets = (change: Partial<WidgetConfig>) => setScene((s) => ({ ...s, widgets: { ...s.widgets, ...change } }));
  const photo = (change: Partial<NonNullable<SceneConfig["photoMotion"]>>) =>
    setScene((s) => ({ ...s, photoMotion: { ...(s.photoMotion ?? defaultPhotoMotion()), ...change } }));
  const setShader = (change: (s: ShaderConfig) => ShaderConfig) => setWork((w) => ({ ...w, shader: change(w.shader) }));
  const shaderField = (change: Partial<ShaderConfig>) => setShader((s) => ({ ...s, ...change }));

  const paintingScene = mode === "scene" && paintMode;
  const brushAt = (e: ReactPointerEvent<HTMLDivElement>) => {
    const box = boxRef.current?.getBoundingClientRect();
    const point = box ? pointInBox(e.clientX, e.clientY, box) : null;
    if (!point) return;
    setScene((s) => {
      const before = (s.photoMotion ?? defaultPhotoMotion()).regions;
      const after = applyBrush(before, point, brush, brushRadius);
      return after === before ? s : withRegions(s, after, brush !== "erase");
    });
  };
  const pickBrush = (next: Brush) => {
    setBrush(next);
    setPaintMode(true);
  };
  const togglePaint = () => {
    if (!paintMode && !motion.enabled) photo({ enabled: true });
    setPaintMode(!paintMode);
  };

  const chooseBackground = async () => {
    if (!desktop) {
      props.onToast("请选择本地高清图片文件作为背景");
      return;
    }
    try {
      const chosen = await openDialog({
        multiple: false,
        defaultPath: props.defaultWallpaperDir || undefined,
        filters: [{ name: "图片文件", extensions: IMAGE_EXTENSIONS }],
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) sceneField({ backgroundImage: path });
    } catch (error) {
      props.onToast(errorText(error), true);
    }
  };

  const save = async (apply: boolean) => {
    setSaving(true);
    try {
      const request = saveRequest(work, studioThumbnail(stageRef.current));
      const [, saved] = await CommandClient.saveCreativeWallpaper(request);
      setWork((w) => ({ ...w, savedId: saved.id }));
      await props.onSaved(saved, apply);
    } catch (error) {
      props.onToast(errorText(error), true);
    } finally {
      setSaving(false);
    }
  };

  const exportPackage = async () => {
    if (!work.savedId) {
      props.onToast("请先点击“保存到壁纸库”，再导出壁纸包", true);
      return;
    }
    try {
      const folder = props.exportsDir || props.defaultWallpaperDir;
      const outPath = await saveDialog({
        defaultPath: joinFolderPath(folder, `${work.title || "korvendal"}.krp`),
        filters: [{ name: "Korvendal 壁纸包", extensions: ["krp"] }],
      });
      if (!outPath) return;
      await CommandClient.exportKrp(work.savedId, outPath);
      props.onToast("已导出壁纸包文件");
    } catch (error) {
      props.onToast(errorText(error), true);
    }
  };

  const snapshot = async () => {
    const dataUrl = captureStageSnapshot(boxRef.current, 1920);
    if (!dataUrl) {
      props.onToast("当前画面尚未就绪，请稍后再试", true);
      return;
    }
    const base = snapshotBaseName(work.title);
    try {
      if (detectPlatform() === "harmonyos") {
        const reply = await CommandClient.exportHarmonyWallpaper();
        props.onToast(reply || "已保存高清快照到相册");
      } else if (desktop) {
        const outPath = await saveDialog({
          defaultPath: joinFolderPath(props.snapshotsDir || props.defaultWallpaperDir, `${base}.png`),
          filters: [{ name: "PNG 高清图片", extensions: ["png"] }],
        });
        if (!outPath) return;
        await CommandClient.saveSnapshotPng(dataUrl, outPath);
        props.onToast("已保存高清快照 PNG");
      } else {
        await CommandClient.saveSnapshotPng(dataUrl, `${base}.png`);
        props.onToast("已下载高清快照 PNG");
      }
    } catch (error) {
      props.onToast(errorText(error), true);
    }
  };

  const modeButton = (value: StudioWork["mode"], label: string) => (
    <button
      type="button"
      className={mode === value ? "active" : ""}
      aria-pressed={mode === value}
      onClick={() => setWork((w) => ({ ...w, mode: value }))}
    >
      {label}
    </button>
  );

  return (
    <div className="studio-layout studio-view">
      <div className="studio-preview-col">
        <div
          ref={boxRef}
          className={`studio-preview-box${paintingScene ? " painting" : ""}`}
          onPointerDown={(e) => {
            if (!paintingScene) return;
            painting.current = true;
            e.currentTarget.setPointerCapture?.(e.pointerId);
            brushAt(e);
          }}
          onPointerMove={(e) => {
            if (paintingScene && painting.current) brushAt(e);
          }}
          onPointerUp={() => {
            painting.current = false;
          }}
          onPointerLeave={() => {
            painting.current = false;
          }}
        >
          <WallpaperStage
            item={item}
            mouseParallax
            audioReactive
            spectrum={props.spectrum}
            sysStats={props.sysStats}
            mediaInfo={props.mediaInfo}
            onShaderError={(message) => setShaderMessage(message ?? null)}
            stageRef={stageRef}
            className="studio-stage"
          />
          {mode === "scene" ? (
            <div className="studio-region-overlay" aria-hidden="true">
              {regions.map((r, i) => {
                const colour = effectColour(r.effect);
                return (
                  <span
                    key={i}
                    className="studio-region-mark"
                    style={{
                      left: `${r.x * 100}%`,
                      top: `${r.y * 100}%`,
                      height: `${r.radius * 200}%`,
                      borderColor: colour,
                      background: `${colour}22`,
                      boxShadow: `0 0 12px ${colour}44`,
                    }}
                  />
                );
              })}
            </div>
          ) : null}
          <span className="studio-badge">
            {paintingScene ? `动态涂抹模式 · 已绘制 ${regions.length}/${MAX_REGIONS} 区域` : "实时预览 · 4K 渲染"}
          </span>
        </div>
        {shaderMessage ? (
          <div className="notice-banner error-banner studio-shader-message" role="alert">
            {`着色器语法提示：${shaderMessage}`}
          </div>
        ) : null}
        <div className="studio-actions">
          <button type="button" className="btn" disabled={saving} onClick={() => void save(false)}>
            <Save size={14} aria-hidden="true" />
            {t.saveToLibrary}
          </button>
          <button type="button" className="btn primary" disabled={saving} onClick={() => void save(true)}>
            <Check size={14} aria-hidden="true" />
            {t.saveAndApply}
          </button>
          <button type="button" className="btn" onClick={() => void snapshot()}>
            <ImageIcon size={14} aria-hidden="true" />
            保存高清快照
          </button>
          {desktop ? (
            <button type="button" className="btn" onClick={() => void exportPackage()}>
              {t.exportPackage}
            </button>
          ) : null}
        </div>
      </div>

      <div className="studio-controls">
        <div className="segmented studio-mode" role="group" aria-label={t.title}>
          {modeButton("scene", t.modeScene)}
          {modeButton("shader", t.modeShader)}
        </div>
        <TextField label={t.titleLabel} value={work.title} onChange={(v) => setWork((w) => ({ ...w, title: v }))} />
        <TextField label={t.tagsLabel} value={work.tagsText} onChange={(v) => setWork((w) => ({ ...w, tagsText: v }))} />

        {mode === "scene" ? (
          <>
            <Panel title="背景与景深">
              <div className="studio-colour-row">
                <Colour label={t.sceneBgStart} value={scene.backgroundColorA} onChange={(v) => sceneField({ backgroundColorA: v })} />
                <Colour label={t.sceneBgEnd} value={scene.backgroundColorB} onChange={(v) => sceneField({ backgroundColorB: v })} />
              </div>
              {desktop ? (
                <div className="studio-image-row">
                  <span>{t.sceneBgImage}</span>
                  <button type="button" className="btn small" onClick={() => void chooseBackground()}>
                    {t.chooseBgImage}
                  </button>
                  {scene.backgroundImage ? (
                    <button type="button" className="btn small" onClick={() => sceneField({ backgroundImage: null })}>
                      {t.clearBgImage}
                    </button>
                  ) : null}
                </div>
              ) : null}
              <Slider
                label={t.parallaxLabel}
                value={scene.parallaxStrength}
                min={0}
                max={0.1}
                step={0.005}
                shown={percent(scene.parallaxStrength, 1000)}
                onChange={(v) => sceneField({ parallaxStrength: v })}
              />
            </Panel>

            <Panel title="2D 静态图局部动态化编辑器">
              <div className="studio-switch-row">
                <span className="studio-tip">
                  先在上方选择一张高清静态背景图，开启“画面涂抹模式”后直接在左侧画布按住鼠标绘制水波、发丝飘动、灯笼发光或 2.5D
                  悬浮区域（最多 16 处，GPU 实时演算）。
                </span>
                <Toggle
                  on={motion.enabled}
                  label="启用局部动态笔刷效果"
                  onChange={() => photo({ enabled: !motion.enabled })}
                />
              </div>
              <div className="studio-button-row">
                <button type="button" className={`btn small${paintMode ? " on" : ""}`} aria-pressed={paintMode} onClick={togglePaint}>
                  <BrushIcon size={13} aria-hidden="true" />
                  {paintMode ? "退出画面涂抹" : "开启画面涂抹"}
                </button>
                <button type="button" className="btn small" disabled={regions.length === 0} onClick={() => photo({ regions: [] })}>
                  {`清空区域（${regions.length}/${MAX_REGIONS}）`}
                </button>
              </div>
              <div className="studio-brushes" role="group" aria-label="笔刷">
                {MOTION_EFFECTS.map((e) => (
                  <button
                    key={e.effect}
                    type="button"
                    className={`chip${brush === e.effect ? " on" : ""}`}
                    aria-pressed={brush === e.effect}
                    title={e.hint}
                    onClick={() => pickBrush(e.effect)}
                  >
                    <span className="studio-dot" style={{ background: e.colour }} aria-hidden="true" />
                    {e.label}
                  </button>
                ))}
                <button
                  type="button"
                  className={`chip${brush === "erase" ? " on" : ""}`}
                  aria-pressed={brush === "erase"}
                  onClick={() => pickBrush("erase")}
                >
                  <Eraser size={13} aria-hidden="true" />
                  橡皮擦
                </button>
              </div>
              <Slider label="笔刷半径：" value={brushRadius} min={0.04} max={0.28} step={0.01} shown={percent(brushRadius, 100)} onChange={setBrushRadius} />
              <Slider label="动效速度：" value={motion.speed} min={0.2} max={2.5} step={0.1} shown={times(motion.speed, 1)} onChange={(v) => photo({ speed: v })} />
              <Slider label="动效强度：" value={motion.strength} min={0.1} max={2.2} step={0.1} shown={percent(motion.strength, 100)} onChange={(v) => photo({ strength: v })} />
            </Panel>

            <Panel title="粒子特效">
              <label className="field">
                <span className="field-label">{t.particleType}</span>
                <select className="select" value={scene.particles.kind} onChange={(e) => particles({ kind: e.target.value as ParticleKind })}>
                  {PARTICLE_ORDER.map((k) => (
                    <option key={k} value={k}>
                      {PARTICLE_LABELS[k]}
                    </option>
                  ))}
                </select>
              </label>
              <Colour label={t.particleColor} value={scene.particles.color} onChange={(v) => particles({ color: v })} />
              <Slider label={t.particleCount} value={scene.particles.count} min={10} max={300} step={5} shown={String(scene.particles.count)} onChange={(v) => particles({ count: v })} />
              <Slider label={t.particleSpeed} value={scene.particles.speed} min={0.2} max={2.5} step={0.1} shown={times(scene.particles.speed, 1)} onChange={(v) => particles({ speed: v })} />
              <Slider label={t.particleSize} value={scene.particles.size} min={0.5} max={2.5} step={0.1} shown={times(scene.particles.size, 1)} onChange={(v) => particles({ size: v })} />
            </Panel>

            <Panel title="桌面时钟与挂件">
              {WIDGET_TOGGLES.map(([key, label]) => (
                <Switch
                  key={key}
                  label={label}
                  on={Boolean(scene.widgets[key])}
                  onChange={() =>
                    key === "showCountdown" ? setScene(withCountdownToggled) : widgets({ [key]: !scene.widgets[key] })
                  }
                />
              ))}
              {scene.widgets.showCountdown ? (
                <>
                  <TextField
                    label={t.widgetCountdownTitle}
                    placeholder="例如：我的生日、高考、周年纪念"
                    value={scene.widgets.countdownTitle}
                    onChange={(v) => widgets({ countdownTitle: v })}
                  />
                  <TextField
                    label={`${t.widgetCountdownDate}（YYYY-MM-DD 或每年 MM-DD）`}
                    placeholder="例如：2027-01-01 或 05-20"
                    value={scene.widgets.countdownDate}
                    onChange={(v) => widgets({ countdownDate: v })}
                  />
                </>
              ) : null}
              <TextField
                label={t.widgetGreeting}
                placeholder="输入一句座右铭或问候语"
                value={scene.widgets.greeting}
                onChange={(v) => widgets({ greeting: v })}
              />
              <label className="field">
                <span className="field-label">{t.widgetPosition}</span>
                <select className="select" value={scene.widgets.position} onChange={(e) => widgets({ position: e.target.value as WidgetPosition })}>
                  {POSITION_ORDER.map((p) => (
                    <option key={p} value={p}>
                      {WIDGET_POSITION_LABELS[p]}
                    </option>
                  ))}
                </select>
              </label>
            </Panel>
          </>
        ) : (
          <Panel title="光影风格与色彩">
            <div className="studio-presets" role="group" aria-label={t.shaderPreset}>
              {PRESET_ORDER.map((p) => (
                <button
                  key={p}
                  type="button"
                  className={`chip${shader.preset === p ? " on" : ""}`}
                  aria-pressed={shader.preset === p}
                  onClick={() => setShader((s) => withPreset(s, p))}
                >
                  {shader.preset === p ? <Check size={13} aria-hidden="true" /> : <Sparkles size={13} aria-hidden="true" />}
                  {SHADER_PRESET_LABELS[p]}
                </button>
              ))}
            </div>
            <div className="studio-colour-row">
              <Colour label={t.shaderColorA} value={shader.colorA} onChange={(v) => shaderField({ colorA: v })} />
              <Colour label={t.shaderColorB} value={shader.colorB} onChange={(v) => shaderField({ colorB: v })} />
              <Colour label={t.shaderColorC} value={shader.colorC} onChange={(v) => shaderField({ colorC: v })} />
            </div>
            <Slider label={t.shaderSpeed} value={shader.speed} min={0.2} max={2.5} step={0.05} shown={times(shader.speed, 2)} onChange={(v) => shaderField({ speed: v })} />
            <Slider label={t.shaderIntensity} value={shader.intensity} min={0.5} max={1.8} step={0.05} shown={times(shader.intensity, 2)} onChange={(v) => shaderField({ intensity: v })} />
            <Switch label={t.shaderAudioReactive} on={shader.audioReactive} onChange={() => shaderField({ audioReactive: !shader.audioReactive })} />
            <Switch label={t.shaderMouseParallax} on={shader.mouseParallax} onChange={() => shaderField({ mouseParallax: !shader.mouseParallax })} />
            <button type="button" className="btn small studio-advanced" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
              <Wand2 size={13} aria-hidden="true" />
              {advanced ? "收起高级自定义代码" : t.shaderAdvanced}
            </button>
            {advanced ? (
              <label className="field">
                <span className="field-label">自定义片段着色器（GLSL ES 3.00，留空则使用所选预设）</span>
                <textarea
                  className="input studio-code"
                  placeholder="#version 300 es ..."
                  spellCheck={false}
                  value={shader.customGlsl ?? ""}
                  onChange={(e) => setShader((s) => withCustomGlsl(s, e.target.value))}
                />
              </label>
            ) : null}
          </Panel>
        )}
      </div>
    </div>
  );
}
