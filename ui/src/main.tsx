import { render } from 'preact';
import { PanelApp } from './components/PanelApp';
import './styles.css';

render(<PanelApp />, document.getElementById('root')!);
